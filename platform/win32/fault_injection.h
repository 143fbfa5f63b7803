// Test-only switches that make chosen platform calls fail, read short, wait or crawl, for
// hardening tests.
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

// Holds every ReadFile of a regular file, through any handle, whose bytes [position,
// position + count) overlap [from, to) of its file: the read waits until ReleaseHeldReads or
// Reset, then reads what the file holds by then. A held read keeps only its own handle's file
// pointer; other handles, other files and the handle table go on meanwhile.
void HoldReads(DWORD from, DWORD to);
// Blocks until at least one read waits in the hold: true, or false when `timeoutMs`
// (INFINITE waits for good) runs out first.
bool WaitForHeldRead(DWORD timeoutMs);
// The number of reads waiting in the hold now.
int HeldReads();
// Lets every waiting read go and disarms the hold, so later reads pass.
void ReleaseHeldReads();
// Makes every ReadFile first sleep `microsecondsPer64KiB` for each 64 KiB it asks for (at
// least once per call), as a slow device would; 0 disarms it.
void DelayReads(DWORD microsecondsPer64KiB);

// Every call behaves normally again; held reads are let go.
void Reset();

}  // namespace norvane::fault

#endif  // NORVANE_FAULT_INJECTION
