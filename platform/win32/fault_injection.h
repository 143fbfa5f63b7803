// Test-only switches that make chosen platform calls fail or read short, for hardening tests.
// They exist only in builds with NORVANE_FAULT_INJECTION defined; otherwise this declares nothing.
#pragma once

#ifdef NORVANE_FAULT_INJECTION

#include "platform/win32/win32.h"

namespace norvane::fault {

enum class Call {
  ReadFile,         // FALSE, ERROR_READ_FAULT, nothing read
  CreateFile,       // INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED
  CoTaskMemAlloc,   // null (CoTaskMemAlloc, and CoTaskMemRealloc when it would allocate)
  CreateEvent,      // null, ERROR_NOT_ENOUGH_MEMORY
  CreateSemaphore,  // null, ERROR_NOT_ENOUGH_MEMORY
  CreateThread,     // null, ERROR_NOT_ENOUGH_MEMORY
};

// Lets `successes` calls through, then fails every later one until Reset.
void FailAfter(Call call, int successes);
// Lets `successes` calls through, fails the next one, and lets every later one through.
void FailOnceAfter(Call call, int successes);
// Lets `successes` ReadFile calls through, then caps every later read at `maxBytes` until Reset
// (the call still succeeds, as a short read).
void ShortReadAfter(int successes, DWORD maxBytes);
// Every call behaves normally again.
void Reset();

}  // namespace norvane::fault

#endif  // NORVANE_FAULT_INJECTION
