// Shared by the module server's tests: a private registry per test, the test executable's
// module handle, the older-mapper switch, and a child process that sees the registry read-only.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/dshow/class_factory.h"
#include "platform/dshow/filter_mapper_records.h"
#include "tests/platform_win32/test_support.h"

inline HMODULE ThisExecutable() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisExecutable), &module);
  return module;
}

// A private registry, and the module handle that register-all names in InprocServer32.
class ModuleRegistryTest : public norvane::test::RegistryTest {
 protected:
  void SetUp() override {
    savedInstance_ = g_hInst;
    g_hInst = ThisExecutable();
    ASSERT_NE(g_hInst, nullptr);
  }
  void TearDown() override {
    g_hInst = savedInstance_;
#ifdef NORVANE_FAULT_INJECTION
    FilterMapper2Unavailable(false);
#endif
  }

 private:
  HINSTANCE savedInstance_ = nullptr;
};

// Runs `body` in a child process whose view of `folder` is a read-only mount, and answers what
// the body reported ("" when all its checks held). "skip" when the child could not make its own
// mount namespace.
inline std::string InReadOnlyChild(const std::string& folder,
                                   const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipeFds[0]);
    std::string report;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      report = "skip";
    } else {
      report = body();
    }
    ssize_t ignored = write(pipeFds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) report.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child did not finish: " + report;
  return report;
}

// Appends `what` to a child's report when `ok` is false.
inline void Check(std::string& report, bool ok, const std::string& what) {
  if (!ok) report += what + "; ";
}
