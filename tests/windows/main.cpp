// The Windows test program, run under the system's own COM and DirectShow: after the module was
// registered (`registered`, `graph`, `seek-during-end-of-stream`, `by-content`,
// `media-content`) and after it was unregistered (`unregistered`). `graph` and
// `seek-during-end-of-stream` can also append what the filter delivered to a transcript, so
// that two builds of the module can be compared. Prints each step and its result; exits with 1
// when any check failed.
#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "tests/windows/graph_checks.h"
#include "tests/windows/harness.h"
#include "tests/windows/media_content_check.h"
#include "tests/windows/registry_checks.h"
#include "tests/windows/source_choice_checks.h"
#include "tests/windows/transcript.h"
#include "tests/windows/version_checks.h"

namespace {

int Usage() {
  std::printf(
      "usage: norvane_windows_test registered DLL\n"
      "       norvane_windows_test graph DLL AMR-FILE AAC-FILE AWB-FILE [TRANSCRIPT]\n"
      "       norvane_windows_test seek-during-end-of-stream DLL AMR-FILE AAC-FILE AWB-FILE "
      "[TRANSCRIPT]\n"
      "       norvane_windows_test by-content AMR-AS-BIN AAC-AS-BIN AWB-AS-BIN MP3-AS-BIN "
      "MP3-AS-AAC\n"
      "       norvane_windows_test media-content TAGGED-AAC-FILE TITLE\n"
      "       norvane_windows_test unregistered\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring mode = argv[1];
  const bool graph = mode == L"graph" || mode == L"seek-during-end-of-stream";
  if (!(mode == L"registered" && argc == 3) && !(graph && (argc == 6 || argc == 7)) &&
      !(mode == L"by-content" && argc == 7) && !(mode == L"media-content" && argc == 4) &&
      !(mode == L"unregistered" && argc == 2)) {
    return Usage();
  }
  if (graph && argc == 7 && !OpenTranscript(argv[6])) {
    std::printf("FAIL: the transcript %s cannot be opened\n", wintest::Narrow(argv[6]).c_str());
    return 1;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::printf("FAIL: CoInitializeEx\n");
    return 1;
  }
  if (mode == L"registered") {
    CheckRegistered(argv[2]);
    CheckVersionResource(argv[2], NORVANE_VERSION);
  } else if (mode == L"graph") {
    CheckGraphs({argv[2], argv[3], argv[4], argv[5]});
  } else if (mode == L"seek-during-end-of-stream") {
    CheckSeekDuringEndOfStream({argv[2], argv[3], argv[4], argv[5]});
  } else if (mode == L"by-content") {
    CheckSourceChoice({argv[2], argv[3], argv[4], argv[5], argv[6]});
  } else if (mode == L"media-content") {
    CheckMediaContent(argv[2], argv[3]);
  } else {
    CheckUnregistered();
  }
  CoUninitialize();
  CloseTranscript();
  const int failures = wintest::FailureCount();
  std::printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
