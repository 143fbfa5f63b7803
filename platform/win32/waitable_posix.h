// Internal to the Linux stand-in: objects a thread can wait for (events, semaphores, threads).
// All their states live under one dispatcher lock, which is what lets a wait for several
// objects at once see them consistently and take all of them in one step.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win32/handle_table_posix.h"

namespace norvane::posix {

// One waiting thread; registered on every object it waits for while it sleeps.
struct Waiter {
  std::condition_variable wake;
};

std::mutex& DispatcherLock();

class Waitable : public KernelObject {
 public:
  // Both are called with the dispatcher lock held.
  virtual bool IsSignalled() const = 0;
  // Takes what a satisfied wait consumes: an auto-reset event's signal, one semaphore count.
  virtual void Acquire() = 0;

  // Called with the dispatcher lock held after the object became signalled.
  void WakeWaiters();

  void AddWaiter(Waiter* waiter) { waiters_.push_back(waiter); }
  void RemoveWaiter(Waiter* waiter);

 private:
  std::vector<Waiter*> waiters_;
};

}  // namespace norvane::posix
