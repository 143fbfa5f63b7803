// The registry file: where it lives, its readable JSON form, a hand-written file, damaged
// files that must give an error and stay untouched, and nothing left behind by writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/win32/win32.h"
#include "tests/platform_win32/test_support.h"

namespace {

using norvane::test::ReadBytes;
using norvane::test::RegistryTest;
using norvane::test::ScopedEnv;
using norvane::test::SzBytes;
using norvane::test::TempDir;
using norvane::test::WriteBytes;

// Creates the path when needed and stores the text as REG_SZ. A null or empty name means the key's
// default value. The key is closed whether or not the value could be set, and the status returned
// is that of the first call that failed.
LSTATUS SetSz(HKEY root, const std::u16string& path, const WCHAR* name, const std::u16string& text) {
  HKEY key;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  std::string bytes = SzBytes(text);
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return status;
}

// A failure comes back as a text in angle brackets instead of a status, so that a comparison that
// fails shows whether the key or the value was missing.
std::u16string GetSz(HKEY root, const std::u16string& path, const WCHAR* name) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  WCHAR buffer[256] = {};
  // One WCHAR is held back: of the 512 bytes, 510 are offered to the call. The last character
  // therefore stays zero, and the string made from the buffer ends there even if the stored data
  // has no null.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  LSTATUS status =
      RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

// Lists the folder itself, without going into subfolders. A set makes the comparison independent
// of the order in which the file system gives the names.
std::set<std::string> FolderEntries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Writes through the registry functions, then parses the file with a separate JSON reader, so the
// stored form is checked without relying on the registry's own reading.
TEST_F(RegistryTest, FileIsReadableJsonWithUtf8NamesAndTextStrings) {
  ASSERT_EQ(SetSz(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.amr", u"Source Filter",
                  u"{5C8C1A6E-0000-4000-8000-00AA00BB00CC}"),
            ERROR_SUCCESS);
  // The null name sets the default value, which the file keeps under the empty member name "".
  ASSERT_EQ(SetSz(HKEY_CLASSES_ROOT, u"Caf\u00E9\\\u65E5\u672C", nullptr, u"na\u00EFve"),
            ERROR_SUCCESS);
  HKEY key;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Data", &key), ERROR_SUCCESS);
  // The zero byte at the start shows that binary data is stored by its size and not up to the
  // first null.
  const BYTE binary[] = {0x00, 0x7F, 0xFF};
  const DWORD merit = 0x600000;
  ASSERT_EQ(RegSetValueExW(key, u"FilterData", 0, REG_BINARY, binary, sizeof binary),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&merit),
                           sizeof merit),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HKEY user;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Volatile", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &user, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(user);

  const std::string text = ReadBytes(RegistryFile());
  EXPECT_NE(text.find('\n'), std::string::npos) << "the file is meant to be read by people";
  const auto json = nlohmann::json::parse(text);
  const auto& classes = json.at("HKEY_CLASSES_ROOT").at("keys");
  // Each part of the path between backslashes is one more level of "keys". The comparison is with
  // a whole object, so a member besides type and text would fail it too.
  EXPECT_EQ(classes.at("Media Type")
                .at("keys")
                .at("Extensions")
                .at("keys")
                .at(".amr")
                .at("values")
                .at("Source Filter"),
            (nlohmann::json{{"type", "REG_SZ"}, {"text", "{5C8C1A6E-0000-4000-8000-00AA00BB00CC}"}}));
  // The expected names are spelled as UTF-8 bytes: U+00E9 is C3 A9, and the two characters of the
  // subkey take three bytes each.
  EXPECT_EQ(classes.at("Caf\xC3\xA9").at("keys").at("\xE6\x97\xA5\xE6\x9C\xAC").at("values").at(""),
            (nlohmann::json{{"type", "REG_SZ"}, {"text", "na\xC3\xAFve"}}));
  EXPECT_EQ(classes.at("Data").at("values").at("FilterData"),
            (nlohmann::json{{"type", "REG_BINARY"}, {"hex", "007fff"}}));
  // A REG_DWORD is kept as a plain JSON number, so 0x600000 stands in the file as 6291456.
  EXPECT_EQ(classes.at("Data").at("values").at("Merit"),
            (nlohmann::json{{"type", "REG_DWORD"}, {"dword", 0x600000}}));
  // Volatile is recorded, and the key is kept in the file all the same.
  EXPECT_EQ(json.at("HKEY_CURRENT_USER").at("keys").at("Volatile").at("volatile"), true);
}

TEST_F(RegistryTest, HandWrittenFileIsRead) {
  // Covers forms that a person may write: a JSON escape in a text, a string given as hex, a list
  // of strings, the largest 64-bit number, and a type given as a number with uppercase hex digits.
  WriteBytes(RegistryFile(), R"({
  "norvane-registry": 1,
  "HKEY_CLASSES_ROOT": {
    "keys": {
      "CLSID": { "keys": { "{AAAA}": { "keys": { "InprocServer32": { "values": {
        "": { "type": "REG_EXPAND_SZ", "text": "/opt/m\u00e9dia.so" },
        "ThreadingModel": { "type": "REG_SZ", "hex": "42006f0074006800" },
        "List": { "type": "REG_MULTI_SZ", "strings": ["one", "two"] },
        "Big": { "type": "REG_QWORD", "qword": 18446744073709551615 },
        "Odd": { "type": 99, "hex": "ABCD" }
      } } } } } }
    }
  }
}
)");
  HKEY key;
  // The file spells this key {AAAA}, so the open succeeds only if key names are compared without
  // regard to case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{aaaa}\\InprocServer32", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The lengths are given where a literal holds nulls, as it would otherwise end at the first one.
  // "one" and "two" with a null each and one more null for the list make 9 UTF-16 units, 18 bytes.
  // The hex string "Both" has no null in the file and must come back as just its 8 bytes.
  // 18446744073709551615 is 2^64 - 1, so all eight bytes are FF.
  struct {
    const WCHAR* name;
    DWORD type;
    std::string bytes;
  } expected[] = {
      {u"", REG_EXPAND_SZ, SzBytes(u"/opt/m\u00E9dia.so")},
      {u"ThreadingModel", REG_SZ, std::string("B\0o\0t\0h\0", 8)},
      {u"List", REG_MULTI_SZ, std::string("o\0n\0e\0\0\0t\0w\0o\0\0\0\0\0", 18)},
      {u"Big", REG_QWORD, std::string(8, '\xFF')},
      {u"Odd", 99, "\xAB\xCD"},
  };
  for (auto& e : expected) {
    BYTE data[64];
    // The query writes the size it found here, so each value starts again from the full buffer.
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, e.name, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), e.bytes);
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  HKEY key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  WCHAR name[8];
  DWORD chars = 8;
  // The root itself exists even without a file: listing it gives the end of the list at once, not
  // an error about the file.
  EXPECT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  // Reading alone must not create the file.
  EXPECT_FALSE(std::filesystem::exists(RegistryFile()));
}

// Writes one value five times, from "a" to "e", so that leftovers of repeated rewriting would
// show. The comparison is with the exact set of names: the lock file is expected to stay, and a
// temporary file would fail it.
TEST_F(RegistryTest, WritesLeaveOnlyTheFileAndItsLock) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(SetSz(HKEY_CLASSES_ROOT, u"K", u"v", std::u16string(1, u'a' + i)), ERROR_SUCCESS);
  }
  EXPECT_EQ(FolderEntries(Dir().path()),
            (std::set<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(RegistryTest, LinkedFileStaysALink) {
  TempDir elsewhere;
  const auto target = elsewhere / "real.json";
  // The target does not exist yet, so the first write has to create it through the link. Renaming
  // a new file over the link's own path would leave an ordinary file there and the target missing.
  std::filesystem::create_symlink(target, RegistryFile());
  ASSERT_EQ(SetSz(HKEY_CLASSES_ROOT, u"K", u"v", u"x"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_symlink(RegistryFile()));
  EXPECT_NE(ReadBytes(target).find("HKEY_CLASSES_ROOT"), std::string::npos);
  EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u"K", u"v"), u"x");
}

TEST(RegistryLocationTest, FallsBackToXdgDataHomeThenHome) {
  TempDir dir;
  // NORVANE_REGISTRY names the file directly, so it is taken away for the whole test to let the
  // other places be tried. Each block below sets its own variables, which last until its closing
  // brace.
  ScopedEnv noExplicit("NORVANE_REGISTRY", std::nullopt);
  {
    // Neither this folder nor "norvane" in it has been created, so the write has to make the
    // folders on the way to the file.
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
    ASSERT_EQ(SetSz(HKEY_CLASSES_ROOT, u"Where", u"", u"xdg"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(dir / "xdg" / "norvane" / "registry.json"));
  }
  {
    // The XDG base directory rules accept absolute paths only, so a relative one counts as not set
    // and HOME is used.
    ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", (dir / "home").string());
    ASSERT_EQ(SetSz(HKEY_CLASSES_ROOT, u"Where", u"", u"home"), ERROR_SUCCESS);
    EXPECT_TRUE(
        std::filesystem::exists(dir / "home" / ".local" / "share" / "norvane" / "registry.json"));
    EXPECT_FALSE(std::filesystem::exists("relative/ignored"));
  }
  {
    // Going back to the first folder finds "xdg" and not "home": the place is worked out again
    // after the variables change, and the two files are separate registries.
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
    EXPECT_EQ(GetSz(HKEY_CLASSES_ROOT, u"Where", u""), u"xdg");
  }
}

// A damaged file gives ERROR_REGISTRY_CORRUPT to every call, reading or writing, and is never
// replaced: what it held may still be recovered by hand.
TEST_F(RegistryTest, DamagedFilesAreReportedAndLeftUntouched) {
  // The form that the damaged files below vary, and the one used for the repair at the end.
  // Cutting its last seven characters, ": {}}}}", leaves it ending right after "K" inside open
  // objects.
  const std::string valid = R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"keys": {"K": {}}}})";
  // Well-formed brackets, 100000 deep: a reader that calls itself for each level without a limit
  // could run out of stack here instead of returning an error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Some entries are not JSON at all; others are valid JSON that breaks the registry's own rules.
  // 4294967296 is 2^32, one more than a DWORD holds. The literal "\x7F" is kept apart from "ELF"
  // because E is a hex digit and would be read as part of the escape.
  const struct {
    const char* what;
    std::string bytes;
  } damaged[] = {
      {"empty file", ""},
      {"garbage", "\x7F" "ELF\x02\x01\x01\0\0\0garbage"},
      {"truncated", valid.substr(0, valid.size() - 7)},
      {"not an object", "[1, 2, 3]"},
      {"no version", R"({"HKEY_CLASSES_ROOT": {}})"},
      {"unknown version", R"({"norvane-registry": 2, "HKEY_CLASSES_ROOT": {}})"},
      {"unknown root", R"({"norvane-registry": 1, "HKEY_NOWHERE": {}})"},
      {"key is a number", R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"keys": {"K": 5}}})"},
      {"unknown member", R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"subkeys": {}}})"},
      {"keys differing in case",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"keys": {"K": {}, "k": {}}}})"},
      {"backslash in a key name",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"keys": {"A\\B": {}}}})"},
      {"value without type",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"values": {"v": {"hex": "00"}}}})"},
      {"odd hex",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"values": {"v": {"type": "REG_BINARY", "hex": "abc"}}}})"},
      {"data not matching type",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"values": {"v": {"type": "REG_BINARY", "dword": 1}}}})"},
      {"dword out of range",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"values": {"v": {"type": "REG_DWORD", "dword": 4294967296}}}})"},
      {"negative type",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"values": {"v": {"type": -1, "hex": ""}}}})"},
      {"invalid UTF-8", "{\"norvane-registry\": 1, \"HKEY_CLASSES_ROOT\": {\"keys\": {\"\xFF\": {}}}}"},
      // Found with the registry file fuzz target: names that no null-terminated name given to
      // the API can reach.
      {"null character in a key name",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"keys": {"K\u0000x": {}}}})"},
      {"null character in a value name",
       R"({"norvane-registry": 1, "HKEY_CLASSES_ROOT": {"values": {"v\u0000x": {"type": "REG_BINARY", "hex": ""}}}})"},
      {"deeply nested", deep},
  };
  for (const auto& d : damaged) {
    // Adds the entry's description to the messages of failures in this pass, as all entries share
    // the same checks.
    SCOPED_TRACE(d.what);
    WriteBytes(RegistryFile(), d.bytes);
    // Set to null for each file, so that the check after the calls shows that neither the failed
    // open nor the failed create handed out a key.
    HKEY key = nullptr;
    const BYTE data[] = {1, 0};
    WCHAR name[8];
    DWORD chars = 8;
    // Some of these files do hold a K, as the one with "K" and "k" does. Opening it still fails,
    // since a file is refused as a whole and not just in its damaged part.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"K", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegQueryValueExW(HKEY_CLASSES_ROOT, u"v", nullptr, nullptr, nullptr, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_REGISTRY_CORRUPT);
    // Writers get the same error as readers: going on as if the registry were empty would replace
    // the file's contents with the new key alone.
    EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"New", &key), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegSetValueExW(HKEY_CLASSES_ROOT, u"v", 0, REG_SZ, data, sizeof data),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, u"New", REG_SZ, u"x", 0), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"K"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(key, nullptr);
    // Compared byte for byte after all the calls, so a file rewritten with the same meaning would
    // fail as well.
    EXPECT_EQ(ReadBytes(RegistryFile()), d.bytes);
    EXPECT_EQ(FolderEntries(Dir().path()),
              (std::set<std::string>{"registry.json", "registry.json.lock"}));
  }
  // The same file repaired is read again.
  WriteBytes(RegistryFile(), valid);
  HKEY key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"K", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Here there are no contents to judge, so the error is ERROR_CANTREAD and not
// ERROR_REGISTRY_CORRUPT. The create must fail the same way and leave the folder in place.
TEST_F(RegistryTest, AFolderInPlaceOfTheFileIsNoRegistry) {
  std::filesystem::create_directory(RegistryFile());
  HKEY key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"K", 0, KEY_READ, &key), ERROR_CANTREAD);
  EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"K", &key), ERROR_CANTREAD);
  EXPECT_TRUE(std::filesystem::is_directory(RegistryFile()));
}

}  // namespace
