// Internal to the Linux stand-in: the translation of errno values into Win32 error codes.
#pragma once

#include "platform/win32/win32.h"

namespace norvane::posix {

// The Win32 error closest to a failed system call's errno.
DWORD Win32ErrorFromErrno(int error);

// Records `error` as the thread's last error and answers `result`: the usual failure path.
template <class T>
T FailWith(DWORD error, T result) {
  SetLastError(error);
  return result;
}

}  // namespace norvane::posix
