// Sleep and GetTickCount, on the monotonic clock.
#include <chrono>
#include <thread>

#include "platform/win32/win32.h"

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD WINAPI GetTickCount() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Milliseconds since an arbitrary start, wrapping every 49.7 days as on Windows.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
