// Events: manual-reset ones stay signalled until reset; auto-reset ones release one wait.
#include "platform/win32/errors_posix.h"
#include "platform/win32/fault_points_posix.h"
#include "platform/win32/waitable_posix.h"

namespace {

using norvane::posix::FailWith;

// The signal has no lock of its own; SetEvent and ResetEvent change it only under DispatcherLock.
class Event final : public norvane::posix::Waitable {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool IsSignalled() const override { return signalled_; }
  void Acquire() override {
    if (!manualReset_) signalled_ = false;
  }

  void Set() {
    // Raised before the wake, so that a waiter that looks again finds the event signalled.
    signalled_ = true;
    WakeWaiters();
  }
  // Wakes no one, since lowering the signal cannot let a wait finish.
  void Reset() { signalled_ = false; }

 private:
  const bool manualReset_;
  // A flag, not a count: two Sets with no Acquire between them leave an auto-reset event good for
  // one wait.
  bool signalled_;
};

}  // namespace

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCWSTR name) {
  // Named events are shared between processes on Windows; nothing here can share them.
  if (name) return FailWith(ERROR_NOT_SUPPORTED, static_cast<HANDLE>(nullptr));
  // Asked after the name check, so a refused named call uses up none of the switch's allowed
  // successes.
  if (NORVANE_FAULT(CreateEvent)) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  }
  return norvane::posix::InsertHandle(
      std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE event) {
  // Holding a shared pointer keeps the event alive until the call returns, even if its handle is
  // closed meanwhile.
  auto e = norvane::posix::LookupHandleAs<Event>(event);
  if (!e) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard guard(norvane::posix::DispatcherLock());
  e->Set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  auto e = norvane::posix::LookupHandleAs<Event>(event);
  if (!e) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard guard(norvane::posix::DispatcherLock());
  e->Reset();
  return TRUE;
}
