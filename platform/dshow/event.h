// CAMEvent: a Win32 event owned by an object, created with it and closed with it.
#pragma once

#include "platform/win32/win32.h"

class CAMEvent {
 public:
  // An auto-reset event by default; starts unsignalled. If the event cannot be made the handle
  // is null and Wait/Check answer FALSE.
  explicit CAMEvent(BOOL manualReset = FALSE);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  void Set();
  void Reset();
  // TRUE when the event was signalled within `timeout` milliseconds.
  BOOL Wait(DWORD timeout = INFINITE);
  // Non-blocking Wait; consumes the signal of an auto-reset event.
  BOOL Check() { return Wait(0); }

  operator HANDLE() const { return event_; }

 private:
  HANDLE event_;
};
