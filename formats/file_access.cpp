// The file operations the readers need.
#include "formats/file_access.h"

bool QueryFileSize(HANDLE file, DWORD* size) {
  DWORD high = 0;
  // A size whose low half is 0xFFFFFFFF is told from a failure by the last error alone.
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0) return false;
  *size = low;
  return true;
}

bool MoveFileTo(HANDLE file, DWORD offset) {
  // With a high half given, the low half counts as unsigned: offsets past 2 GiB work.
  LONG high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  return low == offset && high == 0;
}

DWORD ReadFileBytes(HANDLE file, void* buffer, DWORD count, HRESULT* failure) {
  BYTE* at = static_cast<BYTE*>(buffer);
  DWORD total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(file, at + total, count - total, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (failure != nullptr) *failure = error != NO_ERROR ? HRESULT_FROM_WIN32(error) : E_FAIL;
      break;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}
