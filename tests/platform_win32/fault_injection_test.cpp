// The test-only fault switches: each lets the chosen number of calls through, then fails or
// shortens the later ones until reset; the read hold parks reads of chosen bytes until a test
// lets them go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/win32/fault_injection.h"
#include "platform/win32/win32.h"
#include "tests/platform_win32/test_support.h"

namespace {

#ifdef NORVANE_FAULT_INJECTION

using norvane::fault::Call;

class FaultInjectionTest : public ::testing::Test {
 protected:
  ~FaultInjectionTest() override { norvane::fault::Reset(); }

  HANDLE OpenSample() {
    norvane::test::WriteBytes(dir / "sample", std::string(100, 'x'));
    return CreateFileW(norvane::test::Wide(dir / "sample").c_str(), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }

  norvane::test::TempDir dir;
};

TEST_F(FaultInjectionTest, ReadFileFailsAfterTheAllowedCalls) {
  HANDLE h = OpenSample();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  norvane::fault::FailAfter(Call::ReadFile, 2);
  char buffer[10];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
  EXPECT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
  for (int i = 0; i < 2; ++i) {
    got = 99;
    EXPECT_FALSE(ReadFile(h, buffer, 10, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    EXPECT_EQ(got, 0u);
  }
  norvane::fault::Reset();
  EXPECT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(buffer[0], 'x');
  CloseHandle(h);
}

TEST_F(FaultInjectionTest, ShortReadsReturnLessButSucceed) {
  HANDLE h = OpenSample();
  norvane::fault::ShortReadAfter(1, 3);
  char buffer[10];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
  EXPECT_EQ(got, 10u);
  EXPECT_TRUE(ReadFile(h, buffer, 10, &got, nullptr));
  EXPECT_EQ(got, 3u);
  // The file position moved by what was read, no more.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 13u);
  CloseHandle(h);
}

TEST_F(FaultInjectionTest, CreationAndAllocationFail) {
  norvane::fault::FailAfter(Call::CreateEvent, 0);
  norvane::fault::FailAfter(Call::CreateSemaphore, 0);
  norvane::fault::FailAfter(Call::CreateThread, 0);
  norvane::fault::FailAfter(Call::CreateFile, 0);
  norvane::fault::FailAfter(Call::CoTaskMemAlloc, 1);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, nullptr), nullptr);
  EXPECT_EQ(CreateThread(
                nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr),
            nullptr);
  EXPECT_EQ(OpenSample(), INVALID_HANDLE_VALUE);
  void* first = CoTaskMemAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  EXPECT_EQ(CoTaskMemRealloc(first, 64), nullptr);
  CoTaskMemFree(first);  // a failed reallocation leaves the block as it was
  LPOLESTR text = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(StringFromCLSID(IID_IUnknown, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
}

// Bytes 0, 1, 2, ... so that every offset of the file holds a value of its own.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// Only a guard against a hang: when the hold works, nothing waits anywhere near this long.
constexpr DWORD kGuardMs = 30000;

// One ReadFile of `count` bytes at `offset`, on a thread of its own.
class BackgroundRead {
 public:
  BackgroundRead(HANDLE file, LONG offset, DWORD count)
      : bytes_(count, '\0'), thread_([this, file, offset, count] {
          moved_ = SetFilePointer(file, offset, nullptr, FILE_BEGIN) == static_cast<DWORD>(offset);
          ok_ = ReadFile(file, bytes_.data(), count, &got_, nullptr);
          done_ = true;
          finished_.set_value();
        }) {}
  ~BackgroundRead() {
    // A failed check must not leave the thread parked for good.
    if (thread_.joinable()) {
      norvane::fault::ReleaseHeldReads();
      thread_.join();
    }
  }
  BackgroundRead(const BackgroundRead&) = delete;
  BackgroundRead& operator=(const BackgroundRead&) = delete;

  // Waits until the read has either finished or joined the `othersHeld` reads already in the
  // hold; true when it is held. A held read cannot finish before a release, so this settles
  // without any sleep.
  bool Held(int othersHeld) const {
    while (!done_ && norvane::fault::HeldReads() == othersHeld) std::this_thread::yield();
    return !done_;
  }
  bool Done() const { return done_; }

  // Joins the thread and answers what it read (empty when the call failed). A read that was
  // let go and still does not finish is a failure; it is released again so the test ends.
  std::string Finish() {
    if (ended_.wait_for(std::chrono::milliseconds(kGuardMs)) != std::future_status::ready) {
      ADD_FAILURE() << "the read did not finish";
      norvane::fault::ReleaseHeldReads();
    }
    thread_.join();
    if (!moved_ || !ok_) return {};
    return bytes_.substr(0, got_);
  }

 private:
  std::string bytes_;
  bool moved_ = false;
  BOOL ok_ = FALSE;
  DWORD got_ = 0;
  std::atomic<bool> done_{false};
  std::promise<void> finished_;
  std::future<void> ended_ = finished_.get_future();
  std::thread thread_;
};

class ReadHoldTest : public ::testing::Test {
 protected:
  ReadHoldTest() { norvane::test::WriteBytes(dir / "pattern", Pattern(100)); }
  ~ReadHoldTest() override {
    norvane::fault::Reset();
    for (HANDLE h : handles_) CloseHandle(h);
  }

  HANDLE Open(const std::string& name, DWORD access = GENERIC_READ) {
    HANDLE h = CreateFileW(norvane::test::Wide(dir / name).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    handles_.push_back(h);
    return h;
  }

  norvane::test::TempDir dir;

 private:
  std::vector<HANDLE> handles_;
};

TEST_F(ReadHoldTest, HeldReadWaitsForReleaseThenReadsTheFileAsItIsThen) {
  HANDLE h = Open("pattern");
  norvane::fault::HoldReads(40, 50);
  BackgroundRead read(h, 35, 20);
  ASSERT_TRUE(norvane::fault::WaitForHeldRead(kGuardMs));
  EXPECT_EQ(norvane::fault::HeldReads(), 1);
  EXPECT_FALSE(read.Done());

  // Bytes written while the read waits are the ones it reads.
  const std::string rewritten(20, 'R');
  HANDLE writer = Open("pattern", GENERIC_WRITE);
  DWORD written = 0;
  ASSERT_EQ(SetFilePointer(writer, 35, nullptr, FILE_BEGIN), 35u);
  ASSERT_TRUE(WriteFile(writer, rewritten.data(), 20, &written, nullptr));

  norvane::fault::ReleaseHeldReads();
  EXPECT_EQ(read.Finish(), rewritten);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 55u);
  EXPECT_EQ(norvane::fault::HeldReads(), 0);

  // The release disarmed the hold.
  BackgroundRead later(h, 40, 10);
  ASSERT_FALSE(later.Held(0));
  EXPECT_EQ(later.Finish(), std::string(10, 'R'));
}

TEST_F(ReadHoldTest, HoldCatchesTheReadsThatOverlapItsRange) {
  struct Case {
    LONG offset;
    DWORD count;
    bool held;
  };
  const Case cases[] = {
      {30, 10, false},  // ends where the range begins
      {50, 10, false},  // begins where it ends
      {39, 2, true},    // reaches in by one byte
      {49, 1, true},    // its last byte
      {0, 100, true},   // covers it
      {45, 0, false},   // asks for nothing
      {90, 50, false},  // past the range, and past the end of the file
  };
  HANDLE h = Open("pattern");
  const std::string file = Pattern(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "read of " << c.count << " at " << c.offset);
    norvane::fault::HoldReads(40, 50);
    BackgroundRead read(h, c.offset, c.count);
    EXPECT_EQ(read.Held(0), c.held);
    norvane::fault::ReleaseHeldReads();
    EXPECT_EQ(read.Finish(), file.substr(c.offset, c.count));
  }
}

TEST_F(ReadHoldTest, HoldCatchesReadsPastTheEndOfTheFile) {
  // A file that is still to grow: the bytes a reader waits for are not there yet.
  HANDLE h = Open("pattern");
  norvane::fault::HoldReads(100, 200);
  BackgroundRead read(h, 96, 8);
  ASSERT_TRUE(norvane::fault::WaitForHeldRead(kGuardMs));
  HANDLE writer = Open("pattern", GENERIC_WRITE);
  DWORD written = 0;
  ASSERT_EQ(SetFilePointer(writer, 0, nullptr, FILE_END), 100u);
  ASSERT_TRUE(WriteFile(writer, "grow", 4, &written, nullptr));
  norvane::fault::ReleaseHeldReads();
  EXPECT_EQ(read.Finish(), Pattern(100).substr(96) + "grow");
}

TEST_F(ReadHoldTest, OtherReadsAndFileCallsGoOnWhileOneIsHeld) {
  norvane::test::WriteBytes(dir / "other", "other file");
  HANDLE held = Open("pattern");
  HANDLE loose = Open("pattern");
  HANDLE other = Open("other");
  norvane::fault::HoldReads(40, 50);
  BackgroundRead parked(held, 45, 10);
  ASSERT_TRUE(norvane::fault::WaitForHeldRead(kGuardMs));

  BackgroundRead outside(loose, 0, 40);
  ASSERT_FALSE(outside.Held(1));
  EXPECT_EQ(outside.Finish(), Pattern(40));
  BackgroundRead otherFile(other, 0, 10);
  ASSERT_FALSE(otherFile.Held(1));
  EXPECT_EQ(otherFile.Finish(), "other file");

  HANDLE opened = CreateFileW(norvane::test::Wide(dir / "pattern").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(opened));
  EXPECT_EQ(GetFileSize(loose, nullptr), 100u);

  // A second read of the held bytes, through another handle, waits beside the first.
  BackgroundRead second(loose, 40, 5);
  EXPECT_TRUE(second.Held(1));
  EXPECT_EQ(norvane::fault::HeldReads(), 2);
  EXPECT_FALSE(parked.Done());

  norvane::fault::ReleaseHeldReads();
  EXPECT_EQ(parked.Finish(), Pattern(55).substr(45));
  EXPECT_EQ(second.Finish(), Pattern(45).substr(40));
}

TEST_F(ReadHoldTest, WaitForHeldReadTimesOutWhenNothingIsHeld) {
  EXPECT_FALSE(norvane::fault::WaitForHeldRead(0));
  HANDLE h = Open("pattern");
  norvane::fault::HoldReads(40, 50);
  BackgroundRead outside(h, 0, 40);
  EXPECT_EQ(outside.Finish(), Pattern(40));
  EXPECT_FALSE(norvane::fault::WaitForHeldRead(20));
  EXPECT_EQ(norvane::fault::HeldReads(), 0);
}

TEST_F(ReadHoldTest, ResetLetsHeldReadsGoAndDisarmsTheHold) {
  HANDLE first = Open("pattern");
  HANDLE second = Open("pattern");
  norvane::fault::HoldReads(0, 100);
  BackgroundRead a(first, 10, 10);
  EXPECT_TRUE(a.Held(0));
  BackgroundRead b(second, 90, 10);
  EXPECT_TRUE(b.Held(1));

  norvane::fault::Reset();
  EXPECT_EQ(a.Finish(), Pattern(20).substr(10));
  EXPECT_EQ(b.Finish(), Pattern(100).substr(90));
  EXPECT_EQ(norvane::fault::HeldReads(), 0);

  BackgroundRead later(first, 0, 100);
  ASSERT_FALSE(later.Held(0));
  EXPECT_EQ(later.Finish(), Pattern(100));
}

TEST_F(ReadHoldTest, DelayedReadsReadTheSameBytes) {
  // The delay is for real-time stress runs; here it only has to leave every read intact.
  HANDLE h = Open("pattern");
  norvane::fault::DelayReads(50);
  std::string all;
  char chunk[7];
  DWORD got = 0;
  do {
    ASSERT_TRUE(ReadFile(h, chunk, sizeof chunk, &got, nullptr));
    all.append(chunk, got);
  } while (got > 0);
  EXPECT_EQ(all, Pattern(100));
  EXPECT_TRUE(ReadFile(h, chunk, 0, &got, nullptr));
  EXPECT_EQ(got, 0u);
}

#else

TEST(FaultInjectionTest, NotCompiledIn) {
  GTEST_SKIP() << "built without NORVANE_FAULT_INJECTION (the dev preset defines it)";
}

#endif

}  // namespace
