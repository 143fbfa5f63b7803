// The test-only fault switches: each lets the chosen number of calls through, then fails or
// shortens the later ones until reset.
#include <gtest/gtest.h>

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

#else

TEST(FaultInjectionTest, NotCompiledIn) {
  GTEST_SKIP() << "built without NORVANE_FAULT_INJECTION (the dev preset defines it)";
}

#endif

}  // namespace
