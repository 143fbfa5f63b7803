// BSTR strings in COM task memory: a 32-bit byte count, the characters, a zero character.
#include <cstring>
#include <limits>

#include "platform/com/automation.h"

namespace {

// Callers hold a pointer to the first character, four bytes into the allocated block, so freeing
// and measuring step back through PrefixOf to reach the block's start. Both allocation calls end
// in SysAllocStringLen, which writes the byte count that the length calls read back.
constexpr size_t kPrefixBytes = sizeof(uint32_t);

uint32_t* PrefixOf(BSTR text) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<BYTE*>(text) - kPrefixBytes);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte count must fit its 32 bits.
  if (length > (std::numeric_limits<uint32_t>::max() - kPrefixBytes) / sizeof(OLECHAR) - 1) {
    return nullptr;
  }
  const size_t bytes = size_t{length} * sizeof(OLECHAR);
  // For "abc" the block takes 4 + 6 + 2 = 12 bytes and the stored count is 6, leaving out prefix
  // and terminator.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto count = static_cast<uint32_t>(bytes);
  std::memcpy(block, &count, kPrefixBytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefixBytes);
  if (text != nullptr) std::memcpy(chars, text, bytes);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT length = 0;
  while (text[length] != 0) ++length;
  return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
  if (text != nullptr) CoTaskMemFree(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t count = 0;
  std::memcpy(&count, PrefixOf(text), kPrefixBytes);
  return count;
}

// Taken from the prefix, so zero characters inside the string are counted too.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
