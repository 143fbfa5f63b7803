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
}  // namespace norvane::fault::detail

#define NORVANE_FAULT(call) (::norvane::fault::detail::ShouldFail(::norvane::fault::Call::call))
#define NORVANE_LIMIT_READ(bytes) (::norvane::fault::detail::LimitRead(bytes))

#else

#define NORVANE_FAULT(call) false
#define NORVANE_LIMIT_READ(bytes) (bytes)

#endif
