// Modules: loading by wide path, exports, handles found from an address, file names, and the
// reference counts that decide when a module really goes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/win32.h"
#include "tests/platform_win32/test_support.h"

namespace {

using norvane::test::TempDir;
using norvane::test::Wide;

const std::filesystem::path kFixture = NORVANE_MODULE_FIXTURE;

using AnswerFunction = int (*)();
using SelfFunction = HMODULE (*)();

template <class Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Asked of the loader directly: is the library at `path` mapped in this process?
bool IsLoaded(const std::filesystem::path& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

std::u16string FileNameW(HMODULE module) {
  WCHAR buffer[4096];
  DWORD n = GetModuleFileNameW(module, buffer, 4096);
  return std::u16string(buffer, n);
}

std::string FileNameA(HMODULE module) {
  char buffer[4096];
  DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  return std::string(buffer, n);
}

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : log_(dir / "log"), env_("NORVANE_FIXTURE_LOG", log_.string()) {
    // A private copy, so that no other test or library holds this one loaded.
    std::filesystem::create_directory(dir / "t\xC3\xABst-\xE6\x97\xA5\xE6\x9C\xAC");
    copy = dir / "t\xC3\xABst-\xE6\x97\xA5\xE6\x9C\xAC" / "fixture.so";
    std::filesystem::copy_file(kFixture, copy);
  }
  std::string Log() const { return norvane::test::ReadBytes(log_); }

  TempDir dir;
  std::filesystem::path copy;

 private:
  std::filesystem::path log_;
  norvane::test::ScopedEnv env_;
};

TEST_F(ModuleTest, LoadsByWidePathAndFindsItselfFromAnAddress) {
  const std::u16string path = Wide(copy);
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(IsLoaded(copy));
  EXPECT_EQ(Log(), "attach\n");

  auto answer = Export<AnswerFunction>(module, "NorvaneFixtureAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // The handle found from inside, and from any of its addresses, is the one LoadLibraryW gave.
  EXPECT_EQ(Export<SelfFunction>(module, "NorvaneFixtureSelf")(), module);
  EXPECT_EQ(Export<SelfFunction>(module, "NorvaneFixtureHandleAtAttach")(), module);
  HMODULE found = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(answer), &found));
  EXPECT_EQ(found, module);

  EXPECT_EQ(FileNameW(module), path);
  EXPECT_EQ(FileNameA(module), copy.string());

  // Loading again counts; the module goes, with its process detach, at the last FreeLibrary.
  EXPECT_EQ(LoadLibraryW(path.c_str()), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(copy));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(IsLoaded(copy));
  EXPECT_EQ(Log(), "attach\ndetach\n");
}

TEST_F(ModuleTest, HandleFromAnAddressHoldsAReferenceUnlessAskedNotTo) {
  HMODULE module = LoadLibraryW(Wide(copy).c_str());
  ASSERT_NE(module, nullptr);
  auto answer = Export<AnswerFunction>(module, "NorvaneFixtureAnswer");
  HMODULE counted = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(answer), &counted));
  EXPECT_EQ(counted, module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(copy));  // the reference GetModuleHandleExW took keeps it
  EXPECT_TRUE(FreeLibrary(counted));
  EXPECT_FALSE(IsLoaded(copy));
}

// A thread may let go of the module it runs in: its code is never returned to, and the module
// goes once the thread has ended, with the thread's exit code set.
TEST_F(ModuleTest, AThreadEndsAndGivesBackItsModuleWithoutReturningToIt) {
  HMODULE module = LoadLibraryW(Wide(copy).c_str());
  ASSERT_NE(module, nullptr);
  const auto routine = Export<LPTHREAD_START_ROUTINE>(module, "NorvaneFixtureThreadThatLetsGo");
  ASSERT_NE(routine, nullptr);
  HMODULE forThread = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(routine), &forThread));
  HANDLE thread = CreateThread(nullptr, 0, routine, forThread, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(IsLoaded(copy));  // the thread's reference keeps it

  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(IsLoaded(copy));
  EXPECT_EQ(Log(), "attach\nthread\ndetach\n");
  CloseHandle(thread);
}

TEST_F(ModuleTest, RelativePathsBecomeFullFileNames) {
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  HMODULE module = LoadLibraryW(Wide(std::filesystem::relative(copy, dir.path())).c_str());
  std::filesystem::current_path(previous);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileNameW(module), Wide(copy));
  FreeLibrary(module);
}

// A folder whose name is not UTF-8: the module loads from the wide name that carries the
// stray byte as U+DCE9, and GetModuleFileNameW gives that same name back.
TEST_F(ModuleTest, AFolderNameThatIsNotUtf8IsCarriedBothWays) {
  const std::filesystem::path folder = dir / "caf\xE9";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(copy, folder / "fixture.so");
  const std::u16string wide = Wide(dir.path()) + u"/caf\xDCE9/fixture.so";
  HMODULE module = LoadLibraryW(wide.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_TRUE(IsLoaded(folder / "fixture.so"));
  EXPECT_EQ(FileNameW(module), wide);
  EXPECT_EQ(FileNameA(module), (folder / "fixture.so").string());
  FreeLibrary(module);
}

TEST(ModuleNameTest, NullModuleIsTheRunningExecutable) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(FileNameA(nullptr), exe);
  EXPECT_EQ(FileNameW(nullptr), Wide(exe));

  // An address in the executable gives the executable's handle and name.
  HMODULE self = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&FileNameA), &self));
  EXPECT_EQ(FileNameA(self), exe);
  HMODULE byNull = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr, &byNull));
  EXPECT_EQ(byNull, self);

  // A buffer too small gets as much as fits, terminated, and the buffer size back.
  char small[5];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), exe.substr(0, 4));
  WCHAR smallW[3];
  EXPECT_EQ(GetModuleFileNameW(nullptr, smallW, 3), 3u);
  EXPECT_EQ(std::u16string(smallW), Wide(exe.substr(0, 2)));
}

TEST(ModuleFailureTest, MissingAndBrokenModulesAndBadHandles) {
  TempDir dir;
  norvane::test::WriteBytes(dir / "text.so", "not a module");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(Wide(dir / "missing.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(Wide(dir / "text.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

  HMODULE module = LoadLibraryW(Wide(kFixture).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // An address inside a module is not its handle.
  auto* inside = reinterpret_cast<HMODULE>(reinterpret_cast<char*>(module) + 16);
  int local = 0;
  for (HMODULE bad : {inside, reinterpret_cast<HMODULE>(&local), reinterpret_cast<HMODULE>(0x10)}) {
    EXPECT_FALSE(FreeLibrary(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(bad, "NorvaneFixtureAnswer"), nullptr);
    WCHAR name[64];
    EXPECT_EQ(GetModuleFileNameW(bad, name, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  HMODULE found = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCWSTR>(&local), &found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(VersionTest, ReportsAnNtPlatform) {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_GE(info.dwMajorVersion, 6u);
  info.dwOSVersionInfoSize = 8;
  EXPECT_FALSE(GetVersionExW(&info));
  EXPECT_TRUE(DisableThreadLibraryCalls(nullptr));
}

}  // namespace
