// Files: end-of-file reads, file-pointer arithmetic, sizes past 4 GiB, wide paths, open
// failures and dispositions, and reads that the system delivers in pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/platform_win32/test_support.h"

namespace {

using norvane::test::TempDir;
using norvane::test::Wide;

// Shares reading and writing, so that a test may hold a reader and a writer of one file.
HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteAll(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
}

class FileTest : public ::testing::Test {
 protected:
  // A file of `size` bytes 0, 1, 2, ... open for reading and writing.
  HANDLE MakeFile(const std::string& name, size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(i);
    HANDLE h = Open(Wide(dir / name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    WriteAll(h, bytes);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    return h;
  }

  TempDir dir;
};

TEST_F(FileTest, ReadingAtAndPastTheEndSucceedsWithZeroBytes) {
  HANDLE h = MakeFile("ten", 10);
  char buffer[100];
  DWORD got = 99;
  ASSERT_TRUE(ReadFile(h, buffer, 4, &got, nullptr));
  EXPECT_EQ(got, 4u);
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[5], 9);
  got = 99;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);

  // Past the end: the pointer may go there, and reading there gives nothing, successfully.
  ASSERT_EQ(SetFilePointer(h, 1000, nullptr, FILE_BEGIN), 1000u);
  got = 99;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseHandle(h));
}

// One step of a walk through a 100-byte file; the steps run in order, each from where the
// previous one left the pointer.
struct SeekStep {
  const char* what;
  LONG low;
  std::optional<LONG> high;
  DWORD method;
  bool fails;
  DWORD expected;         // the return value
  LONG expectedHigh;      // the high half handed back (when `high` is given)
  DWORD expectedError;    // the failure's error, NO_ERROR where it must be cleared, or kUntouched
  int64_t positionAfter;  // where the pointer is afterwards
};

constexpr DWORD kUntouched = 1234;

TEST_F(FileTest, SetFilePointerFollowsWindowsArithmetic) {
  HANDLE h = MakeFile("hundred", 100);
  const DWORD kFailed = INVALID_SET_FILE_POINTER;
  const SeekStep steps[] = {
      {"from the start", 10, std::nullopt, FILE_BEGIN, false, 10, 0, kUntouched, 10},
      {"forward from here", 5, std::nullopt, FILE_CURRENT, false, 15, 0, kUntouched, 15},
      {"back before the start is refused", -20, std::nullopt, FILE_CURRENT, true, kFailed, 0,
       ERROR_NEGATIVE_SEEK, 15},
      {"negative from the start is refused", -1, std::nullopt, FILE_BEGIN, true, kFailed, 0,
       ERROR_NEGATIVE_SEEK, 15},
      {"the end", 0, std::nullopt, FILE_END, false, 100, 0, kUntouched, 100},
      {"back from the end", -1, std::nullopt, FILE_END, false, 99, 0, kUntouched, 99},
      {"past the end is allowed", 50, std::nullopt, FILE_END, false, 150, 0, kUntouched, 150},
      {"an unknown method is refused", 0, std::nullopt, 7, true, kFailed, 0,
       ERROR_INVALID_PARAMETER, 150},
      {"4 GiB through the high half", 0, 1, FILE_BEGIN, false, 0, 1, kUntouched, 0x100000000LL},
      {"back across 4 GiB: a negative 64-bit distance", -2, -1, FILE_CURRENT, false, 0xFFFFFFFE,
       0, kUntouched, 0xFFFFFFFELL},
      {"-1 as a 64-bit distance from the start is refused", -1, -1, FILE_BEGIN, true, kFailed, 0,
       ERROR_NEGATIVE_SEEK, 0xFFFFFFFELL},
      {"low half 0xFFFFFFFF: a success with the error cleared", 1, 0, FILE_CURRENT, false,
       0xFFFFFFFF, 0, NO_ERROR, 0xFFFFFFFFLL},
      {"without a high half, past 4 GiB cannot be reported", 1, std::nullopt, FILE_CURRENT, true,
       kFailed, 0, ERROR_INVALID_PARAMETER, 0xFFFFFFFFLL},
      {"the high half alone moves 4 GiB on", 0, 1, FILE_CURRENT, false, 0xFFFFFFFF, 1, NO_ERROR,
       0x1FFFFFFFFLL},
      {"and 4 GiB back", 0, -1, FILE_CURRENT, false, 0xFFFFFFFF, 0, NO_ERROR, 0xFFFFFFFFLL},
  };
  for (const SeekStep& step : steps) {
    SCOPED_TRACE(step.what);
    SetLastError(kUntouched);
    LONG high = step.high.value_or(0);
    DWORD result = SetFilePointer(h, step.low, step.high ? &high : nullptr, step.method);
    EXPECT_EQ(result, step.expected);
    if (step.expectedError != kUntouched) {
      EXPECT_EQ(GetLastError(), step.expectedError);
    }
    if (step.high && !step.fails) {
      EXPECT_EQ(high, step.expectedHigh);
    }
    LONG nowHigh = 0;
    DWORD nowLow = SetFilePointer(h, 0, &nowHigh, FILE_CURRENT);
    EXPECT_EQ(static_cast<int64_t>((static_cast<uint64_t>(nowHigh) << 32) | nowLow),
              step.positionAfter);
  }
  CloseHandle(h);
}

TEST_F(FileTest, ReadsAndWritesMoveTheirHandlesPointerAndNoOtherHandles) {
  HANDLE writer = MakeFile("shared", 10);
  HANDLE reader = Open(Wide(dir / "shared"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(reader, buffer, 3, &got, nullptr));
  ASSERT_EQ(got, 3u);

  // The writer's pointer is where its last move left it, not where the reader's read ended.
  ASSERT_EQ(SetFilePointer(writer, 2, nullptr, FILE_BEGIN), 2u);
  WriteAll(writer, "AB");
  EXPECT_EQ(SetFilePointer(writer, 0, nullptr, FILE_CURRENT), 4u);
  ASSERT_TRUE(ReadFile(writer, buffer, 2, &got, nullptr));
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\x04\x05", 2));

  // The reader goes on from its own pointer and sees the bytes written meanwhile.
  ASSERT_TRUE(ReadFile(reader, buffer, 4, &got, nullptr));
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), std::string("B\x04\x05\x06", 4));
  EXPECT_EQ(SetFilePointer(reader, 0, nullptr, FILE_CURRENT), 7u);
  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_TRUE(CloseHandle(writer));
}

TEST_F(FileTest, GetFileSizeGivesTheHighHalf) {
  // Sparse files: writing one byte far out makes the size without using the space.
  HANDLE h = MakeFile("big", 0);
  LONG high = 1;
  ASSERT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  WriteAll(h, "x");
  DWORD sizeHigh = 99;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 6u);
  EXPECT_EQ(sizeHigh, 1u);
  EXPECT_EQ(GetFileSize(h, nullptr), 6u);

  // A size whose low half is 0xFFFFFFFF: with the high half asked for, the cleared last error
  // says it is a size and not a failure.
  high = 1;
  ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(0xFFFFFFFE), &high, FILE_BEGIN), 0xFFFFFFFEu);
  WriteAll(h, "y");
  SetLastError(1234);
  EXPECT_EQ(GetFileSize(h, &sizeHigh), INVALID_FILE_SIZE);
  EXPECT_EQ(sizeHigh, 1u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));

  SetLastError(0);
  EXPECT_EQ(GetFileSize(reinterpret_cast<HANDLE>(0x4242), &sizeHigh), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(h);
}

TEST_F(FileTest, NonAsciiPathIsCreatedAndReadBack) {
  const std::string name = "t\xC3\xABst-\xE6\x97\xA5\xE6\x9C\xAC.amr";  // "tëst-日本.amr"
  std::u16string path = Wide(dir.path()) + u"/t\u00EBst-\u65E5\u672C.amr";
  HANDLE h = Open(path, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  WriteAll(h, "#!AMR\n");
  ASSERT_TRUE(CloseHandle(h));

  // The name on disk is the UTF-8 of the wide name.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / std::filesystem::path(std::u8string(
                                                        name.begin(), name.end()))));

  h = Open(path, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "#!AMR\n");
  CloseHandle(h);

  EXPECT_TRUE(DeleteFileW(path.c_str()));
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A Linux name need not be UTF-8: its stray bytes travel as lone surrogates U+DC80..U+DCFF,
// both ways, and a name that mixes them with text keeps both.
TEST_F(FileTest, NamesThatAreNotUtf8AreCarriedByteForByte) {
  struct Case {
    const char* what;
    std::string bytes;    // the name on disk
    std::u16string wide;  // the same name as the wide calls carry it
  } cases[] = {
      {"Latin-1 byte", "caf\xE9.amr", u"caf\xDCE9.amr"},
      {"lone continuation byte", "\x80x", u"\xDC80x"},
      {"byte 0xFF", "\xFF", u"\xDCFF"},
      {"cut sequence before text", "\xE6\x97-\xC3\xAB", u"\xDCE6\xDC97-\u00EB"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path onDisk = dir.path() / c.bytes;
    norvane::test::WriteBytes(onDisk, "old");
    const std::u16string path = Wide(dir.path()) + u"/" + c.wide;
    HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    char buffer[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "old");
    CloseHandle(h);

    h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    WriteAll(h, "new");
    CloseHandle(h);
    EXPECT_EQ(norvane::test::ReadBytes(onDisk), "new");
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(onDisk));
  }
  // A lone surrogate outside the carried range names no bytes.
  SetLastError(0);
  EXPECT_EQ(Open(Wide(dir.path()) + u"/\xDC7F", GENERIC_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(FileTest, OpenFailuresGiveWindowsErrors) {
  norvane::test::WriteBytes(dir / "plain", "abc");
  std::filesystem::create_directory(dir / "folder");
  const std::u16string base = Wide(dir.path());
  const std::u16string unpaired = base + u"/bad\xD800name";
  struct Case {
    const char* what;
    std::u16string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"missing file", base + u"/missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"missing folder", base + u"/nowhere/file", GENERIC_READ, OPEN_EXISTING,
       ERROR_PATH_NOT_FOUND},
      {"new file in a missing folder", base + u"/nowhere/file", GENERIC_WRITE, CREATE_ALWAYS,
       ERROR_PATH_NOT_FOUND},
      {"a file used as a folder", base + u"/plain/file", GENERIC_READ, OPEN_EXISTING,
       ERROR_PATH_NOT_FOUND},
      {"folder for reading", base + u"/folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"folder for writing", base + u"/folder", GENERIC_WRITE, OPEN_EXISTING,
       ERROR_ACCESS_DENIED},
      {"folder with OPEN_ALWAYS", base + u"/folder", GENERIC_READ, OPEN_ALWAYS,
       ERROR_ACCESS_DENIED},
      {"CREATE_NEW over a file", base + u"/plain", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"TRUNCATE_EXISTING without write access", base + u"/plain", GENERIC_READ,
       TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"TRUNCATE_EXISTING of a missing file", base + u"/missing", GENERIC_WRITE,
       TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
      {"unknown disposition", base + u"/plain", GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
      {"empty path", u"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"unpaired surrogate", unpaired, GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(norvane::test::ReadBytes(dir / "plain"), "abc");
}

TEST_F(FileTest, DispositionsKeepOrReplaceContentAndReportExistence) {
  const std::u16string path = Wide(dir / "file");
  struct Case {
    const char* what;
    DWORD disposition;
    bool existed;
    std::string contentAfter;
    DWORD lastError;
  } cases[] = {
      {"OPEN_ALWAYS on a new file", OPEN_ALWAYS, false, "", NO_ERROR},
      {"OPEN_ALWAYS keeps an existing file", OPEN_ALWAYS, true, "old", ERROR_ALREADY_EXISTS},
      {"CREATE_ALWAYS on a new file", CREATE_ALWAYS, false, "", NO_ERROR},
      {"CREATE_ALWAYS empties an existing file", CREATE_ALWAYS, true, "", ERROR_ALREADY_EXISTS},
      {"TRUNCATE_EXISTING empties it", TRUNCATE_EXISTING, true, "", NO_ERROR},
      {"OPEN_EXISTING keeps it", OPEN_EXISTING, true, "old", NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "file");
    if (c.existed) norvane::test::WriteBytes(dir / "file", "old");
    SetLastError(1234);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.lastError);
    CloseHandle(h);
    EXPECT_EQ(norvane::test::ReadBytes(dir / "file"), c.contentAfter);
  }
}

TEST_F(FileTest, AccessRightsAreEnforcedPerHandle) {
  norvane::test::WriteBytes(dir / "file", "abc");
  char buffer[4];
  DWORD n = 7;
  HANDLE reader = Open(Wide(dir / "file"), GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  HANDLE writer = Open(Wide(dir / "file"), GENERIC_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(reader);
  CloseHandle(writer);
  EXPECT_EQ(norvane::test::ReadBytes(dir / "file"), "abc");
}

// Each row: an open handle, then a second open of the same file, and whether Windows lets the
// second one go ahead. Both the new open's share mode and the open handle's must admit what
// the other does with the file.
TEST_F(FileTest, ShareModesAdmitOnlyWhatEveryOtherOpenHandleAllows) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* name;
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool admitted;
  };
  const Case cases[] = {
      {"a recorder's file, read sharing only reading", GENERIC_WRITE, FILE_SHARE_READ,
       GENERIC_READ, FILE_SHARE_READ, false},
      {"a recorder's file, read sharing everything", GENERIC_WRITE, FILE_SHARE_READ,
       GENERIC_READ, kAll, true},
      {"a writer not let in by a reader", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kAll,
       false},
      {"a writer let in by a reader", GENERIC_READ, kAll, GENERIC_WRITE, FILE_SHARE_READ, true},
      {"two readers", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"a reader that shares nothing", GENERIC_READ, 0, GENERIC_READ, kAll, false},
      {"a writer that does not share writing", GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_DELETE, GENERIC_WRITE, kAll, false},
      {"two writers that share writing", GENERIC_WRITE, kAll, GENERIC_WRITE, kAll, true},
      {"an open for attributes only binds no one", 0, 0, GENERIC_READ | GENERIC_WRITE, 0,
       true},
      {"an open for attributes only is not judged", GENERIC_READ | GENERIC_WRITE, 0, 0, 0, true},
      {"a delete not shared", GENERIC_READ | DELETE, FILE_SHARE_READ, GENERIC_READ,
       FILE_SHARE_READ, false},
  };
  norvane::test::WriteBytes(dir / "file", "abc");
  // A second name of the same file is the same file.
  std::filesystem::create_hard_link(dir / "file", dir / "link");
  for (const Case& c : cases) {
    for (const char* second : {"file", "link"}) {
      SCOPED_TRACE(std::string(c.name) + " through " + second);
      HANDLE first = CreateFileW(Wide(dir / "file").c_str(), c.firstAccess, c.firstShare,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(first, INVALID_HANDLE_VALUE);
      HANDLE other = CreateFileW(Wide(dir / second).c_str(), c.secondAccess, c.secondShare,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
      if (c.admitted) {
        EXPECT_NE(other, INVALID_HANDLE_VALUE);
      } else {
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      }
      if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
      CloseHandle(first);
    }
  }
  // Once the handle is closed its share mode binds no one.
  HANDLE reader = CreateFileW(Wide(dir / "file").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  HANDLE writer = CreateFileW(Wide(dir / "file").c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST_F(FileTest, AnOpenRefusedForSharingLeavesTheFileAsItWas) {
  norvane::test::WriteBytes(dir / "file", "abc");
  HANDLE reader = CreateFileW(Wide(dir / "file").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  for (DWORD disposition : {DWORD{CREATE_ALWAYS}, DWORD{TRUNCATE_EXISTING}}) {
    EXPECT_EQ(CreateFileW(Wide(dir / "file").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          disposition, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  CloseHandle(reader);
  EXPECT_EQ(norvane::test::ReadBytes(dir / "file"), "abc");
}

TEST_F(FileTest, AnotherProgramsWritingCountsAsAHandleThatWrites) {
  // A descriptor opened outside the stand-in stands for another program writing the file.
  norvane::test::WriteBytes(dir / "file", "abc");
  const int outside = ::open((dir / "file").c_str(), O_WRONLY);
  ASSERT_GE(outside, 0);
  const std::u16string name = Wide(dir / "file");
  // An open that does not share writing is refused, as on Windows...
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // ...one that does goes ahead...
  HANDLE sharing = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(sharing, INVALID_HANDLE_VALUE);
  CloseHandle(sharing);
  // ...and once the other program has closed the file, both do.
  ::close(outside);
  HANDLE alone = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE);
  CloseHandle(alone);
}

TEST_F(FileTest, DeleteFileWWaitsForEveryHandleToShareDeleting) {
  norvane::test::WriteBytes(dir / "file", "abc");
  HANDLE holding = CreateFileW(Wide(dir / "file").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE sharing = CreateFileW(Wide(dir / "file").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  ASSERT_NE(holding, INVALID_HANDLE_VALUE);
  ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(Wide(dir / "file").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(std::filesystem::exists(dir / "file"));

  // With only the sharing handle left, the name goes and the handle still reads the bytes.
  CloseHandle(holding);
  EXPECT_TRUE(DeleteFileW(Wide(dir / "file").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  char buffer[3] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(sharing, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "abc");
  CloseHandle(sharing);
}

TEST_F(FileTest, DeleteFileWReportsMissingFilesAndFolders) {
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(DeleteFileW(Wide(dir / "folder").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(std::filesystem::exists(dir / "folder"));
  EXPECT_FALSE(DeleteFileW(Wide(dir / "nowhere" / "file").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(HandleTest, BadHandlesAreRefusedNotFollowed) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  int local = 0;
  const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345),
                        static_cast<HANDLE>(&local), event /* already closed */};
  for (HANDLE h : bad) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    char buffer[4];
    DWORD n;
    EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(h));
  }
}

TEST(HandleTest, CloseHandleClosesEveryKindOnce) {
  TempDir dir;
  HANDLE file = Open(Wide(dir / "f"), GENERIC_WRITE, CREATE_NEW);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  for (HANDLE h : {file, event, semaphore, thread}) {
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  }
  // A handle of one kind is no handle of another.
  EXPECT_FALSE(SetEvent(semaphore));
  EXPECT_FALSE(ReleaseSemaphore(event, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_FAILED);
  EXPECT_EQ(SetFilePointer(event, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);

  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : {file, event, semaphore, thread}) {
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

// Opening a FIFO never waits for its other end: the read end opens at once and a read waits
// for the writer; the write end with no reader is refused at once.
TEST(FileReadTest, AFifoOpensWithoutWaitingForTheOtherEnd) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  SetLastError(0);
  EXPECT_EQ(Open(Wide(fifo), GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));

  HANDLE h = Open(Wide(fifo), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "frames", 6), 6);
    close(fd);
  });
  char buffer[16] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  writer.join();
  EXPECT_EQ(std::string(buffer, got), "frames");
  // The writer has gone: the end of the file.
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(h);
}

// A pipe delivers what its writer wrote in pieces, and signals interrupt the read in between:
// ReadFile still answers with the whole count, or with everything up to the end.
TEST(FileReadTest, PiecewiseAndInterruptedReadsAreJoined) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read() comes back with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  constexpr int kPieces = 4;
  constexpr int kPieceBytes = 1000;
  pthread_t reader = pthread_self();
  std::atomic<bool> readerDone{false};
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (int piece = 0; piece < kPieces; ++piece) {
      std::string bytes(kPieceBytes, static_cast<char>('a' + piece));
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), kPieceBytes);
      for (int i = 0; i < 3 && !readerDone; ++i) {
        Sleep(5);
        pthread_kill(reader, SIGUSR1);
      }
    }
    close(fd);
  });

  HANDLE h = Open(Wide(fifo), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<char> buffer(kPieces * kPieceBytes + 1);
  DWORD got = 0;
  BOOL ok = ReadFile(h, buffer.data(), 2 * kPieceBytes, &got, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, static_cast<DWORD>(2 * kPieceBytes));
  // Asking for more than will ever come: the rest, up to the writer's close.
  ok = ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
  readerDone = true;
  writer.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, static_cast<DWORD>(2 * kPieceBytes));
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(buffer[got - 1], 'd');
  CloseHandle(h);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
