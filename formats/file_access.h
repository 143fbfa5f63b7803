// The few file operations the readers need, over the Win32 file handle they are given.
#pragma once

#include "platform/win32/win32.h"

// The file's size, or false when it cannot be told or is 4 GiB or more (offsets are 32-bit).
bool QueryFileSize(HANDLE file, DWORD* size);

// Moves the file to `offset` from its start (the whole unsigned 32-bit range).
bool MoveFileTo(HANDLE file, DWORD offset);

// Reads up to `count` bytes at the current position; answers the bytes read, which is less
// than asked only at the end of the file or on an error. When ReadFile fails and `failure` is
// given, it receives the error as an HRESULT; it is left alone otherwise.
DWORD ReadFileBytes(HANDLE file, void* buffer, DWORD count, HRESULT* failure = nullptr);
