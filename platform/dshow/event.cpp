// CAMEvent over CreateEventW and WaitForSingleObject.
#include "platform/dshow/event.h"

// Creates, signals, waits on and closes one Win32 event; Wait folds a timeout and a failed wait
// alike into FALSE.
CAMEvent::CAMEvent(BOOL manualReset) : event_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}

CAMEvent::~CAMEvent() {
  if (event_ != nullptr) CloseHandle(event_);
}

void CAMEvent::Set() { SetEvent(event_); }

void CAMEvent::Reset() { ResetEvent(event_); }

BOOL CAMEvent::Wait(DWORD timeout) {
  if (event_ == nullptr) return FALSE;
  return WaitForSingleObject(event_, timeout) == WAIT_OBJECT_0 ? TRUE : FALSE;
}
