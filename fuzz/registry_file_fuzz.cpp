// Fuzzes the registry file loader through the registry API: any bytes become the registry
// file, then every key and value is enumerated and read. A file the loader refuses must give
// ERROR_REGISTRY_CORRUPT to reads and writes alike and never be written. A file it takes must
// enumerate consistently, and a write must keep everything it held, byte for byte, beside
// what was written, which reads back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_file.h"
#include "platform/win32/win32.h"

namespace {

constexpr DWORD kMaxKeyChars = 256;        // 255 and the terminator
constexpr DWORD kMaxValueNameChars = 16384;
// Roots are dumped at depth 0 and the check allows one level beyond this, so a key 513 levels down
// passes and one at 514 aborts.
constexpr int kMaxDepth = 512;

struct Item {
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const Item&) const = default;
};
// Keyed by the key's path, a null, then "k" for the key itself or "v" and the value's name.
using Snapshot = std::map<std::u16string, Item>;

// The pointer lives only as long as `s`; a temporary such as W(probe + u"\\Inner") lasts until the
// call it is passed to returns. The API reads up to the first null.
LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

// The letter keeps a key's own entry apart from its default value, whose name is empty: the two
// end in "k" and "v".
std::u16string KeyEntry(const std::u16string& path) { return path + u'\0' + u"k"; }
std::u16string ValueEntry(const std::u16string& path, const std::u16string& name) {
  return path + u'\0' + u"v" + name;
}

// Reads every value twice, by index for its name, type and size, then by name for its bytes, and
// requires both answers to agree.
void DumpValues(HKEY key, const std::u16string& path, Snapshot& out) {
  std::vector<WCHAR> name(kMaxValueNameChars);
  for (DWORD i = 0;; ++i) {
    // Capacity on the way in, length without the terminator on the way out, so it must be set
    // again on each turn.
    DWORD chars = kMaxValueNameChars;
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS s = RegEnumValueW(key, i, name.data(), &chars, nullptr, &type, nullptr, &bytes);
    if (s == ERROR_NO_MORE_ITEMS) break;
    FUZZ_CHECK(s == ERROR_SUCCESS, "RegEnumValueW: %ld", static_cast<long>(s));
    const std::u16string valueName(reinterpret_cast<const char16_t*>(name.data()), chars);
    // W() would cut such a name at the null, and the query below would ask for a different value.
    FUZZ_CHECK(valueName.find(u'\0') == std::u16string::npos,
               "a value name holds a null character");

    Item item;
    // The spare byte keeps data() non-null for an empty value, since a null buffer would only ask
    // for the size. `got` still offers exactly `bytes`.
    item.data.resize(bytes + 1);
    DWORD got = bytes;
    s = RegQueryValueExW(key, W(valueName), nullptr, &item.type, item.data.data(), &got);
    FUZZ_CHECK(s == ERROR_SUCCESS && got == bytes && item.type == type,
               "RegQueryValueExW: %ld, %u of %u bytes", static_cast<long>(s), got, bytes);
    item.data.resize(bytes);
    if (bytes > 0) {
      // One byte too few must fail and report the full size: a 5-byte value offered 4 gives
      // ERROR_MORE_DATA and 5. Empty values are skipped because 0 - 1 would wrap to a huge
      // capacity.
      DWORD shortBy1 = bytes - 1;
      std::vector<BYTE> small(bytes);
      s = RegQueryValueExW(key, W(valueName), nullptr, nullptr, small.data(), &shortBy1);
      FUZZ_CHECK(s == ERROR_MORE_DATA && shortBy1 == bytes, "short buffer: %ld, %u",
                 static_cast<long>(s), shortBy1);
    }
    out[ValueEntry(path, valueName)] = item;
  }
}

// Records the key before its values and subkeys, so that even an empty key shows in the snapshot
// and its loss is noticed.
void DumpKey(HKEY key, const std::u16string& path, Snapshot& out, int depth) {
  FUZZ_CHECK(depth <= kMaxDepth + 1, "keys nested %d deep", depth);
  out[KeyEntry(path)] = Item{};
  DumpValues(key, path, out);
  WCHAR name[kMaxKeyChars];
  for (DWORD i = 0;; ++i) {
    DWORD chars = kMaxKeyChars;
    LSTATUS s = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    FUZZ_CHECK(s == ERROR_SUCCESS, "RegEnumKeyExW: %ld", static_cast<long>(s));
    const std::u16string keyName(reinterpret_cast<const char16_t*>(name), chars);
    HKEY sub = nullptr;
    s = RegOpenKeyExW(key, W(keyName), 0, KEY_READ, &sub);
    FUZZ_CHECK(s == ERROR_SUCCESS, "a key that enumerates cannot be opened: %ld",
               static_cast<long>(s));
    DumpKey(sub, path + u'\\' + keyName, out, depth + 1);
    FUZZ_CHECK(RegCloseKey(sub) == ERROR_SUCCESS);
  }
}

// The roots have separate prefixes, so a write under HKCR that also appeared under another root
// would break the comparison with `expected`.
Snapshot Dump() {
  Snapshot out;
  DumpKey(HKEY_CLASSES_ROOT, u"HKCR", out, 0);
  DumpKey(HKEY_CURRENT_USER, u"HKCU", out, 0);
  DumpKey(HKEY_LOCAL_MACHINE, u"HKLM", out, 0);
  return out;
}

// The scratch registry file, named by NORVANE_REGISTRY before the first registry call.
ScratchFile& RegistryFile() {
  // Runs once per process. The object is never deleted, so it stays usable until the process
  // exits.
  static ScratchFile* file = [] {
    auto* f = new ScratchFile("registry");
    setenv("NORVANE_REGISTRY", f->Path().c_str(), 1);
    return f;
  }();
  return *file;
}

// Tries a create, a set and an open, each of which must report the damage itself and not, say, a
// missing key, then compares the file with the input byte for byte.
void CheckRefused(const std::string& input) {
  HKEY key = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, W(u"Probe"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
  FUZZ_CHECK(s == ERROR_REGISTRY_CORRUPT && key == nullptr, "create in a damaged file: %ld",
             static_cast<long>(s));
  const BYTE one = 1;
  s = RegSetValueExW(HKEY_CLASSES_ROOT, W(u"v"), 0, REG_BINARY, &one, 1);
  FUZZ_CHECK(s == ERROR_REGISTRY_CORRUPT, "set in a damaged file: %ld", static_cast<long>(s));
  s = RegOpenKeyExW(HKEY_CLASSES_ROOT, W(u"CLSID"), 0, KEY_READ, &key);
  FUZZ_CHECK(s == ERROR_REGISTRY_CORRUPT, "open in a damaged file: %ld", static_cast<long>(s));
  FUZZ_CHECK(RegistryFile().Read() == input, "a damaged registry file was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchFile& file = RegistryFile();
  file.Write(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);

  WCHAR name[kMaxKeyChars];
  DWORD chars = kMaxKeyChars;
  const LSTATUS first =
      RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
  if (first == ERROR_REGISTRY_CORRUPT) {
    CheckRefused(input);
    return 0;
  }
  FUZZ_CHECK(first == ERROR_SUCCESS || first == ERROR_NO_MORE_ITEMS, "first read: %ld",
             static_cast<long>(first));

  const Snapshot before = Dump();
  const std::u16string probe = u"NorvaneFuzzProbe";
  HKEY existing = nullptr;
  // An input may already hold the probe key. Creating it would then not report a new key, and the
  // deletes at the end would remove the input's own data.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, W(probe), 0, KEY_READ, &existing) == ERROR_SUCCESS) {
    RegCloseKey(existing);
    return 0;
  }

  // Values whose bytes and types come from the input: strings that are not valid UTF-16,
  // odd lengths, numbers of the wrong size, unknown types.
  DWORD type = 0;
  // An input under four bytes leaves the remaining bytes of `type` zero.
  std::memcpy(&type, data, std::min<size_t>(size, sizeof type));
  const size_t take = std::min<size_t>(size, 40);
  const std::vector<BYTE> bytes(data, data + take);
  struct Write {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Write> writes = {
      {u"", REG_SZ, bytes},
      {u"multi", REG_MULTI_SZ, bytes},
      {u"dword", REG_DWORD, std::vector<BYTE>(bytes.begin(), bytes.begin() + std::min<size_t>(take, 4))},
      {u"qword", REG_QWORD, std::vector<BYTE>(bytes.begin(), bytes.begin() + std::min<size_t>(take, 8))},
      {u"any", type, bytes},
  };

  HKEY key = nullptr;
  DWORD disposition = 0;
  // One call creates both the probe key and Inner, so `expected` gains two key entries.
  LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, W(probe + u"\\Inner"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition);
  FUZZ_CHECK(s == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY, "create: %ld",
             static_cast<long>(s));
  Snapshot expected = before;
  expected[KeyEntry(u"HKCR\\" + probe)] = Item{};
  expected[KeyEntry(u"HKCR\\" + probe + u"\\Inner")] = Item{};
  for (const Write& w : writes) {
    // An empty value is passed as a null pointer with size 0 and must read back as zero bytes with
    // its type kept.
    s = RegSetValueExW(key, W(w.name), 0, w.type, w.data.empty() ? nullptr : w.data.data(),
                       static_cast<DWORD>(w.data.size()));
    FUZZ_CHECK(s == ERROR_SUCCESS, "set: %ld", static_cast<long>(s));
    expected[ValueEntry(u"HKCR\\" + probe + u"\\Inner", w.name)] = Item{w.type, w.data};
  }
  FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS);
  // Comparing whole maps catches additions as well as losses and changes.
  FUZZ_CHECK(Dump() == expected, "a write lost or changed what the file held");

  // Inner goes first, because RegDeleteKeyW refuses a key that still has subkeys; its values go
  // with it.
  FUZZ_CHECK(RegDeleteKeyW(HKEY_CLASSES_ROOT, W(probe + u"\\Inner")) == ERROR_SUCCESS);
  FUZZ_CHECK(RegDeleteKeyW(HKEY_CLASSES_ROOT, W(probe)) == ERROR_SUCCESS);
  FUZZ_CHECK(Dump() == before, "deleting the written keys did not give back the file's keys");
  return 0;
}
