// Internal to the Linux stand-in: where the test-only fault switches are consulted. Without
// NORVANE_FAULT_INJECTION the checks compile to nothing.
#pragma once

#ifdef NORVANE_FAULT_INJECTION

#include "platform/win32/fault_injection.h"

namespace norvane::fault::detail {
// True when this call of `call` is to fail; counts the call.
bool ShouldFail(Call call);
// The number of bytes this ReadFile may read; counts the call.
DWORD LimitRead(DWORD requested);
// Sleeps as long as DelayReads asks for a read of `requested` bytes.
void DelayRead(DWORD requested);
// Waits while HoldReads holds the bytes [position, position + count) of a file.
void HoldRead(int64_t position, DWORD count);
}  // namespace norvane::fault::detail

#define NORVANE_FAULT(call) (::norvane::fault::detail::ShouldFail(::norvane::fault::Call::call))
#define NORVANE_LIMIT_READ(bytes) (::norvane::fault::detail::LimitRead(bytes))
#define NORVANE_DELAY_READ(bytes) (::norvane::fault::detail::DelayRead(bytes))
#define NORVANE_HOLD_READ(position, bytes) (::norvane::fault::detail::HoldRead(position, bytes))

#else

#define NORVANE_FAULT(call) false
#define NORVANE_LIMIT_READ(bytes) (bytes)
#define NORVANE_DELAY_READ(bytes) ((void)0)
#define NORVANE_HOLD_READ(position, bytes) ((void)0)

#endif
