// The framework's process entry point: what it records at attach and whom it calls.
#include <gtest/gtest.h>

#include "platform/dshow/class_factory.h"
#include "test_module.h"

namespace {

HMODULE ThisExecutable() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisExecutable), &module);
  return module;
}

TEST(ProcessEntryTest, AttachRecordsTheModuleAndPlatformAndDetachUndoesTheInitRoutines) {
  HINSTANCE savedInstance = g_hInst;
  HMODULE self = ThisExecutable();
  ASSERT_NE(self, nullptr);
  TestModule().initLoading = 0;
  TestModule().initUnloading = 0;
  TestModule().initClassRight = true;
  g_hInst = nullptr;
  g_amPlatform = 0xFFFF;

  EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(g_hInst, self);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  DWORD expected = GetVersionExW(&version) ? version.dwPlatformId : VER_PLATFORM_WIN32_WINDOWS;
  EXPECT_EQ(g_amPlatform, expected);
  // Only the first template has an init routine; it hears about its own class.
  EXPECT_EQ(TestModule().initLoading, 1);
  EXPECT_EQ(TestModule().initUnloading, 0);

  // Thread notifications change nothing and still succeed.
  EXPECT_TRUE(DllEntryPoint(self, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllEntryPoint(self, DLL_THREAD_DETACH, nullptr));
  EXPECT_EQ(TestModule().initLoading, 1);
  EXPECT_EQ(TestModule().initUnloading, 0);

  EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(TestModule().initLoading, 1);
  EXPECT_EQ(TestModule().initUnloading, 1);
  EXPECT_TRUE(TestModule().initClassRight);
  g_hInst = savedInstance;
}

}  // namespace
