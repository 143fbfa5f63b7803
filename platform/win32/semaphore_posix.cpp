// Counting semaphores whose count never exceeds the maximum they were created with.
#include "platform/win32/errors_posix.h"
#include "platform/win32/fault_points_posix.h"
#include "platform/win32/waitable_posix.h"

namespace {

using norvane::posix::FailWith;

// Keeps the count between 0 and the maximum: creation checks the starting values, and Release
// refuses to go above.
class Semaphore final : public norvane::posix::Waitable {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

  bool IsSignalled() const override { return count_ > 0; }
  // Takes one unit without checking, so it may run only while IsSignalled holds; otherwise the
  // count would go negative.
  void Acquire() override { --count_; }

  // False, with nothing changed, when the release would pass the maximum.
  bool Release(LONG releaseCount, LONG* previous) {
    // Subtracting avoids overflow: with a maximum of 2147483647 and a count of 2147483646,
    // releasing 2 compares 2 > 1 and is refused, where adding would overflow LONG.
    if (releaseCount > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += releaseCount;
    WakeWaiters();
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

}  // namespace

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount,
                               LPCWSTR name) {
  if (name) return FailWith(ERROR_NOT_SUPPORTED, static_cast<HANDLE>(nullptr));
  // An initial count of 0 is valid and makes a semaphore that starts unsignalled.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    return FailWith(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  }
  if (NORVANE_FAULT(CreateSemaphore)) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  }
  return norvane::posix::InsertHandle(std::make_shared<Semaphore>(initialCount, maximumCount));
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = norvane::posix::LookupHandleAs<Semaphore>(semaphore);
  if (!s) return FailWith(ERROR_INVALID_HANDLE, FALSE);
  // A negative amount would pass the comparison in Release and lower the count.
  if (releaseCount <= 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  // Held across the check, the change and the wake-up, so concurrent releases can't together pass
  // the maximum.
  std::lock_guard guard(norvane::posix::DispatcherLock());
  if (!s->Release(releaseCount, previousCount)) return FailWith(ERROR_TOO_MANY_POSTS, FALSE);
  return TRUE;
}
