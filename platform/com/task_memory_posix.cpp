// COM task memory: the process's one allocator for memory that crosses a COM boundary.
#include <cstdlib>

#include "platform/com/com.h"
#include "platform/win32/fault_points_posix.h"

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
  if (NORVANE_FAULT(CoTaskMemAlloc)) return nullptr;
  // A zero-byte request still gets a distinct block, as on Windows.
  return std::malloc(bytes ? bytes : 1);
}

LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes) {
  if (memory && bytes == 0) {
    std::free(memory);
    return nullptr;
  }
  if (NORVANE_FAULT(CoTaskMemAlloc)) return nullptr;
  return std::realloc(memory, bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID memory) { std::free(memory); }
