// A small shared library for the module tests: it finds its own module handle from inside (also
// while being loaded), and logs its process attach and detach (its constructor and destructor)
// to $NORVANE_FIXTURE_LOG.
#include <cstdio>
#include <cstdlib>

#include "platform/win32/win32.h"

namespace {

void Log(const char* line) {
  const char* path = std::getenv("NORVANE_FIXTURE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

HMODULE handleAtAttach = nullptr;

HMODULE Self() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Self), &self);
  return self;
}

// As a module's process entry does: it records its own handle while it is being loaded.
__attribute__((constructor)) void ProcessAttach() {
  handleAtAttach = Self();
  Log("attach\n");
}
__attribute__((destructor)) void ProcessDetach() { Log("detach\n"); }

}  // namespace

extern "C" int NorvaneFixtureAnswer() { return 42; }

extern "C" HMODULE NorvaneFixtureSelf() { return Self(); }

extern "C" HMODULE NorvaneFixtureHandleAtAttach() { return handleAtAttach; }

// A thread routine that runs in this module and ends by giving back the module reference it is
// handed, as a thread that outlives its creator's use of the module does.
extern "C" DWORD WINAPI NorvaneFixtureThreadThatLetsGo(LPVOID module) {
  Log("thread\n");
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 7);
}
