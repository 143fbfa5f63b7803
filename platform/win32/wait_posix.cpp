// WaitForSingleObject and WaitForMultipleObjects over the dispatcher lock.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/win32/errors_posix.h"
#include "platform/win32/waitable_posix.h"

namespace norvane::posix {

// Built on the first call, so code that runs during another file's static initialisation already
// finds a constructed mutex.
std::mutex& DispatcherLock() {
  static std::mutex lock;
  return lock;
}

// Wakes all registered waiters because one alone may be unable to go on, for example when its wait
// for all still lacks another object. Each checks again under the lock, and those that come too
// late go back to sleep.
void Waitable::WakeWaiters() {
  for (Waiter* w : waiters_) w->wake.notify_one();
}

// Erases all entries equal to `waiter`. An object listed twice in a wait for any holds two; the
// first removal clears both and the second finds nothing.
void Waitable::RemoveWaiter(Waiter* waiter) {
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

}  // namespace norvane::posix

namespace {

using norvane::posix::Waitable;
using Clock = std::chrono::steady_clock;

// Keeps a waiter registered on a set of objects for as long as it sleeps.
class Registration {
 public:
  // Built and destroyed with the dispatcher lock held, since the waiter lists have no lock of
  // their own.
  Registration(const std::vector<std::shared_ptr<Waitable>>& objects,
               norvane::posix::Waiter& waiter)
      : objects_(objects), waiter_(waiter) {
    for (auto& o : objects_) o->AddWaiter(&waiter_);
  }
  ~Registration() {
    for (auto& o : objects_) o->RemoveWaiter(&waiter_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  // Both members are references, so the objects and the waiter must outlive the registration.
  const std::vector<std::shared_ptr<Waitable>>& objects_;
  norvane::posix::Waiter& waiter_;
};

// With the dispatcher lock held: satisfies the wait if it can, answering its result.
std::optional<DWORD> TrySatisfy(const std::vector<std::shared_ptr<Waitable>>& objects,
                                bool waitAll) {
  // Checks all objects before acquiring any, so a wait that cannot finish yet consumes nothing.
  if (waitAll) {
    for (auto& o : objects) {
      if (!o->IsSignalled()) return std::nullopt;
    }
    for (auto& o : objects) o->Acquire();
    return WAIT_OBJECT_0;
  }
  // The lowest signalled index wins: with objects 1 and 3 signalled the answer is WAIT_OBJECT_0 +
  // 1, and 3 keeps its signal.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignalled()) {
      objects[i]->Acquire();
      return static_cast<DWORD>(WAIT_OBJECT_0 + i);
    }
  }
  return std::nullopt;
}

DWORD Wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
           DWORD milliseconds) {
  // Fixed once, so wake-ups that satisfy nothing do not lengthen the wait: of 100 ms, a wake at 60
  // leaves 40.
  std::optional<Clock::time_point> deadline;
  if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock lock(norvane::posix::DispatcherLock());
  if (auto result = TrySatisfy(objects, waitAll)) return *result;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  // The order of declaration matters: on return the registration goes first, while the waiter
  // still exists and the lock is still held.
  norvane::posix::Waiter waiter;
  Registration registration(objects, waiter);
  for (;;) {
    if (deadline) {
      if (waiter.wake.wait_until(lock, *deadline) == std::cv_status::timeout) {
        // A signal that raced with the time-out still counts.
        if (auto result = TrySatisfy(objects, waitAll)) return *result;
        return WAIT_TIMEOUT;
      }
    } else {
      waiter.wake.wait(lock);
    }
    if (auto result = TrySatisfy(objects, waitAll)) return *result;
  }
}

}  // namespace

// The shared pointer keeps the object alive through the wait even if its handle is closed
// meanwhile.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = norvane::posix::LookupHandleAs<Waitable>(handle);
  if (!object) return norvane::posix::FailWith(ERROR_INVALID_HANDLE, WAIT_FAILED);
  return Wait({object}, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    return norvane::posix::FailWith(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = norvane::posix::LookupHandleAs<Waitable>(handles[i]);
    // Handles are resolved before the wait begins, so one bad handle fails the call without
    // consuming any signal.
    if (!object) return norvane::posix::FailWith(ERROR_INVALID_HANDLE, WAIT_FAILED);
    // Windows refuses the same object twice in a wait for all of them.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      return norvane::posix::FailWith(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    }
    objects.push_back(std::move(object));
  }
  return Wait(objects, waitAll != FALSE, milliseconds);
}
