// The Windows test program, run under the system's own COM and DirectShow: after the module was
// registered (`registered`, `graph`, `seek-during-end-of-stream`, `media-content`) and after it
// was unregistered
// (`unregistered`). Prints each step and its result; exits with 1 when any check failed.
#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "tests/windows/graph_checks.h"
#include "tests/windows/harness.h"
#include "tests/windows/media_content_check.h"
#include "tests/windows/registry_checks.h"

namespace {

int Usage() {
  std::printf(
      "usage: norvane_windows_test registered DLL\n"
      "       norvane_windows_test graph DLL AMR-FILE AAC-FILE\n"
      "       norvane_windows_test seek-during-end-of-stream DLL AMR-FILE AAC-FILE\n"
      "       norvane_windows_test media-content TAGGED-AAC-FILE TITLE\n"
      "       norvane_windows_test unregistered\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring mode = argv[1];
  const bool graph = mode == L"graph" || mode == L"seek-during-end-of-stream";
  if (!(mode == L"registered" && argc == 3) && !(graph && argc == 5) &&
      !(mode == L"unregistered" && argc == 2) && !(mode == L"media-content" && argc == 4)) {
    return Usage();
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::printf("FAIL: CoInitializeEx\n");
    return 1;
  }
  if (mode == L"registered") {
    CheckRegistered(argv[2]);
  } else if (mode == L"graph") {
    CheckGraphs({argv[2], argv[3], argv[4]});
  } else if (mode == L"seek-during-end-of-stream") {
    CheckSeekDuringEndOfStream({argv[2], argv[3], argv[4]});
  } else if (mode == L"media-content") {
    CheckMediaContent(argv[2], argv[3]);
  } else {
    CheckUnregistered();
  }
  CoUninitialize();
  const int failures = wintest::FailureCount();
  std::printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
