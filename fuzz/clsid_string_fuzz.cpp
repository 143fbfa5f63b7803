// Fuzzes CLSIDFromString with any UTF-16 text: it accepts exactly the 38-character braced
// form, whose canonical string (StringFromGUID2, StringFromCLSID) is the input in upper case;
// anything else gives CO_E_CLASSSTRING and GUID_NULL.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/com/com.h"

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  // The string ends at its first null, as the call sees it.
  text = text.substr(0, text.find(u'\0'));

  GUID parsed;
  std::memset(&parsed, 0xA5, sizeof parsed);
  const HRESULT hr = CLSIDFromString(reinterpret_cast<LPCOLESTR>(text.c_str()), &parsed);
  if (hr != S_OK) {
    FUZZ_CHECK(hr == CO_E_CLASSSTRING, "hr %08x", static_cast<unsigned>(hr));
    FUZZ_CHECK(parsed == GUID_NULL);
    return 0;
  }
  FUZZ_CHECK(text.size() == 38, "accepted %zu characters", text.size());
  OLECHAR canonical[39];
  FUZZ_CHECK(StringFromGUID2(parsed, canonical, 39) == 39);
  for (size_t i = 0; i < 38; ++i) {
    FUZZ_CHECK(static_cast<char16_t>(canonical[i]) == Upper(text[i]), "character %zu differs", i);
  }
  LPOLESTR allocated = nullptr;
  FUZZ_CHECK(StringFromCLSID(parsed, &allocated) == S_OK);
  FUZZ_CHECK(std::memcmp(allocated, canonical, sizeof canonical) == 0);
  CoTaskMemFree(allocated);

  GUID again;
  FUZZ_CHECK(CLSIDFromString(canonical, &again) == S_OK && again == parsed);
  return 0;
}
