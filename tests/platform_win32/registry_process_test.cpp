// The registry between processes: what one process writes another reads, concurrent writers
// lose nothing, and a registry that the system refuses to let anyone write stays readable.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/platform_win32/child_process.h"
#include "tests/platform_win32/test_support.h"

namespace {

using norvane::test::Child;
using norvane::test::ChildResult;
using norvane::test::RegistryTest;
using norvane::test::SzBytes;

// The helper program that plays the other process; its path is a macro set at build time.
const std::filesystem::path kChild = NORVANE_REGISTRY_CHILD;

// Starts the child and waits for it within one expression, so the caller never runs alongside it.
// The concurrent test keeps Child objects instead, which lets it start several before waiting.
ChildResult RunChild(const std::vector<std::string>& args, const std::filesystem::path& readOnly = {}) {
  return Child(kChild, args, readOnly).Wait();
}

// Two lower-case digits per byte, so the bytes 00 01 02 FF become "000102ff". The loop variable
// must be unsigned: with a signed char, 0xFF would be negative and index outside the digit table.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  // A lone "-" stands for no bytes, so that the last field of a space-separated line or an
  // argument list is not blank.
  return out.empty() ? "-" : out;
}

// Decimal text, the form in which the child's output is compared: success is "0" and
// ERROR_ACCESS_DENIED is "5".
std::string Status(LSTATUS s) { return std::to_string(s); }

struct Stored {
  std::string name;  // UTF-8
  DWORD type;
  std::string bytes;
};

// The "Count" sample copies this object's memory, so its four bytes follow the byte order of the
// machine.
const DWORD kDword = 7;

// Keep new samples in sorted position, because the dump is compared line by line. Data with
// embedded nulls needs an explicit length: without the 4, the "Raw" literal would stop at its
// first byte and be empty. "Unterminated" holds the UTF-16 text "ab" with no terminator, which
// must come back as 4 bytes, not 6.
std::vector<Stored> SampleValues() {
  // In the order enumeration gives them: by name, case ignored.
  return {
      {"", REG_SZ, SzBytes(u"CLSID default")},
      {"Caf\xC3\xA9", REG_SZ, SzBytes(u"\u65E5\u672C")},
      {"Count", REG_DWORD, std::string(reinterpret_cast<const char*>(&kDword), 4)},
      {"Expand", REG_EXPAND_SZ, SzBytes(u"%TEMP%")},
      {"Raw", REG_BINARY, std::string("\0\x01\x02\xFF", 4)},
      {"Unterminated", REG_SZ, std::string("a\0b\0", 4)},
  };
}

// Runs the same samples in both directions, then lets the child delete a key that this process
// holds open.
TEST_F(RegistryTest, ValuesWrittenByOneProcessAreReadByAnother) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Shared\\From Parent", &key), ERROR_SUCCESS);
  std::vector<std::string> expected;
  for (const Stored& v : SampleValues()) {
    std::u16string name = norvane::test::Wide(v.name);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, v.type,
                             reinterpret_cast<const BYTE*>(v.bytes.data()),
                             static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
    // The line the child should print: name, decimal type, hex bytes. On a little-endian machine
    // "Count" gives "Count 4 07000000"; the default value has an empty name, so its line starts
    // with a space.
    expected.push_back(v.name + " " + std::to_string(v.type) + " " + Hex(v.bytes));
  }
  RegCloseKey(key);
  // Expecting a closing line as well means that a dump that stops early cannot match.
  expected.push_back("end 0");
  // The path is spelled in lower case although the key was created as "Shared\From Parent", so the
  // lookup across processes must ignore case too.
  ChildResult dump = RunChild({"dump", "shared\\from parent"});
  ASSERT_EQ(dump.exitStatus, 0);
  EXPECT_EQ(dump.lines, expected);

  // And back: the child writes, this process reads.
  std::vector<std::string> args;
  for (const Stored& v : SampleValues()) {
    // Five arguments per value, with the command word repeated, go into one flat list. The six
    // samples make 30 arguments and a single child carries them all out.
    args.insert(args.end(),
                {"set", "Shared\\From Child", v.name, std::to_string(v.type), Hex(v.bytes)});
  }
  ChildResult set = RunChild(args);
  ASSERT_EQ(set.exitStatus, 0);
  // One "0" status line is expected per value, so a set that fails shows up at its position in the
  // list.
  EXPECT_EQ(set.lines, std::vector<std::string>(SampleValues().size(), "0"));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared\\From Child", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  for (const Stored& v : SampleValues()) {
    SCOPED_TRACE(v.name);
    BYTE data[256];
    // In and out: the buffer's capacity before the call, the stored byte count after it. It is
    // declared inside the loop so that the full 256 applies to each query.
    DWORD size = sizeof data;
    DWORD type = 0;
    std::u16string name = norvane::test::Wide(v.name);
    ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), v.bytes);
  }
  RegCloseKey(key);

  // A key deleted by another process is gone for this one's open handle too.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared\\From Child", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The handle has to be opened before this deletion; opened afterwards, the key would simply not
  // be found and the test would say nothing about live handles.
  EXPECT_EQ(RunChild({"delete-key", "Shared\\From Child"}).lines, std::vector<std::string>{"0"});
  // With every optional argument null this only asks whether the default value exists. The samples
  // gave the key one, so an error here comes from the deletion and not from a missing value.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kKeysEach = 40;
  // Held by pointer, so growing the vector does not move or copy a Child that has already been
  // created.
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 0; w < kWriters; ++w) {
    // All four children are created before the first Wait, which is what lets their writes overlap
    // with each other and with the loop below.
    writers.push_back(std::make_unique<Child>(
        kChild, std::vector<std::string>{"add-keys", "w" + std::to_string(w),
                                         std::to_string(kKeysEach)}));
  }
  // This process writes at the same time.
  HKEY own;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Own", &own), ERROR_SUCCESS);
  for (int i = 0; i < kKeysEach; ++i) {
    DWORD v = static_cast<DWORD>(i);
    std::u16string name = u"p" + norvane::test::Wide(std::to_string(i));
    ASSERT_EQ(RegSetValueExW(own, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
  }
  RegCloseKey(own);
  for (auto& w : writers) {
    // Every writer must have finished before the "Concurrent" key is read, otherwise the counts
    // below could be taken too early.
    ChildResult r = w->Wait();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"failures 0"});
  }

  HKEY shared;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Concurrent", 0, KEY_READ, &shared), ERROR_SUCCESS);
  // Sets make the comparison independent of enumeration order, where "w0-10" comes before "w0-2".
  std::set<std::u16string> keys;
  std::set<std::u16string> values;
  // Any failing status ends the loop. An early stop is still noticed, because the set would then
  // lack some of the 4 * 40 = 160 expected names.
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    DWORD chars = 64;
    if (RegEnumKeyExW(shared, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    keys.insert(std::u16string(name, chars));
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[64];
    // Reset on each round: the call replaces the capacity with the length of the name it returned.
    DWORD chars = 64;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegEnumValueW(shared, i, name, &chars, nullptr, nullptr, reinterpret_cast<BYTE*>(&data),
                      &size) != ERROR_SUCCESS) {
      break;
    }
    std::u16string n(name, chars);
    // Ties each value's data to its name: "w3-17" must hold 17. The writer number is taken as one
    // character, so this check works for at most ten writers.
    EXPECT_EQ(n, u"w" + n.substr(1, 1) + u"-" + norvane::test::Wide(std::to_string(data)));
    values.insert(n);
  }
  std::set<std::u16string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kKeysEach; ++i) {
      expected.insert(norvane::test::Wide("w" + std::to_string(w) + "-" + std::to_string(i)));
    }
  }
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(values, expected);
  // Each new key carries its own name as default value.
  HKEY one;
  // A spot check on one key; it needs kWriters above 3 and kKeysEach above 17. The expected data
  // is 12 bytes, five characters and a terminator, which fits the 32-byte buffer.
  ASSERT_EQ(RegOpenKeyExW(shared, u"w3-17", 0, KEY_READ, &one), ERROR_SUCCESS);
  BYTE data[32];
  DWORD size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(one, nullptr, nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), SzBytes(u"w3-17"));
  RegCloseKey(one);
  RegCloseKey(shared);
  HKEY ownAgain;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Own", 0, KEY_READ, &ownAgain), ERROR_SUCCESS);
  DWORD count = 0;
  // The index doubles as the count: 0 to 39 succeed, 40 is refused, and count is left at 40.
  for (;; ++count) {
    WCHAR name[64];
    DWORD chars = 64;
    if (RegEnumValueW(ownAgain, count, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
  }
  EXPECT_EQ(count, static_cast<DWORD>(kKeysEach));
  RegCloseKey(ownAgain);
}

// A registry that cannot be written (here a read-only bind mount in the child's own mount
// namespace, which stops root as well): reads work, every write is refused with
// ERROR_ACCESS_DENIED, and the file is left as it was.
class ReadOnlyRegistryTest : public RegistryTest, public ::testing::WithParamInterface<bool> {};

// Runs once with just the registry file read-only and once with its whole folder read-only. The
// key is prepared here first, while writing still works.
TEST_P(ReadOnlyRegistryTest, ReadsWorkAndWritesAreDenied) {
  const bool wholeFolder = GetParam();
  HKEY key;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"App\\Sub", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueW(key, nullptr, REG_SZ, u"kept", 0), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string before = norvane::test::ReadBytes(RegistryFile());
  // The number of directory entries is kept along with the file's bytes, so that a refused write
  // which leaves an extra file behind is noticed too.
  const auto entriesBefore = std::distance(std::filesystem::directory_iterator(Dir().path()),
                                           std::filesystem::directory_iterator());

  // One child runs all eight commands in order, so the last "get" shows the state after the
  // refused writes as that same process sees it.
  ChildResult r = RunChild(
      {
          "get", "App\\Sub", "",                      // a read
          "open", "app",                              // a read
          "create", "App\\Sub",                       // opening what exists writes nothing
          "set", "App\\Sub", "", "1", Hex(SzBytes(u"changed")),
          "set", "App\\New", "v", "4", "01000000",    // a new key
          "delete-value", "App\\Sub", "",
          "delete-key", "App\\Sub",
          "get", "App\\Sub", "",                      // still the old value
      },
      wholeFolder ? Dir().path() : RegistryFile());
  // Has to come before the check for exit status 0: a system that does not allow the mount setup
  // skips the test and does not fail it.
  if (r.exitStatus == norvane::test::kNoNamespace) {
    GTEST_SKIP() << "the kernel refuses this process a private mount namespace";
  }
  ASSERT_EQ(r.exitStatus, 0);
  // Status 0, type 1 (REG_SZ), then the data in hex: "kept" with its terminator is
  // 6b006500700074000000.
  const std::string kept = "0 1 " + Hex(SzBytes(u"kept"));
  const std::string denied = Status(ERROR_ACCESS_DENIED);
  // Three successes, four refusals, then the first answer again, matching the commands one for
  // one.
  EXPECT_EQ(r.lines, (std::vector<std::string>{kept, "0", "0", denied, denied, denied, denied,
                                               kept}));
  EXPECT_EQ(norvane::test::ReadBytes(RegistryFile()), before);
  // A directory iterator can be walked once only, so a fresh one is made for the second count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir().path()),
                          std::filesystem::directory_iterator()),
            entriesBefore);
}

// The lambda turns the parameter into a readable test name suffix, "File" or "Folder"; such
// suffixes must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FileOrFolder, ReadOnlyRegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Folder" : "File"; });

}  // namespace
