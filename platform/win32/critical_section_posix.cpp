// Critical sections: recursive locks, as on Windows, over a recursive mutex.
#include <sched.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/win32/win32.h"

namespace {

constexpr int kSpinRounds = 1000;

// Spinning helps only when the holder can run meanwhile: not on one processor.
bool SpinningHelps() {
  static const bool helps = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return helps;
}

void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

struct CriticalSectionImpl {
  std::recursive_mutex mutex;
  // Read by any thread to tell whether the caller owns the lock; written by the owner only.
  std::atomic<DWORD> owner{0};
};

CriticalSectionImpl& Impl(LPCRITICAL_SECTION cs) {
  return *static_cast<CriticalSectionImpl*>(cs->impl);
}

// With the lock held by this thread: records one more level of ownership.
void NoteEntered(LPCRITICAL_SECTION cs, DWORD self) {
  Impl(cs).owner.store(self, std::memory_order_relaxed);
  cs->owningThread = self;
  ++cs->recursionCount;
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->impl = new CriticalSectionImpl;
  cs->recursionCount = 0;
  cs->owningThread = 0;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<CriticalSectionImpl*>(cs->impl);
  cs->impl = nullptr;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionImpl& impl = Impl(cs);
  // As on a multiprocessor Windows, a section held for a moment by another thread is
  // waited for by spinning before the thread sleeps: locks that guard a few instructions,
  // passed between two busy threads, then cost no trip through the scheduler.
  const int rounds = SpinningHelps() ? kSpinRounds : 0;
  for (int round = 0; round < rounds; ++round) {
    if (impl.mutex.try_lock()) {
      NoteEntered(cs, GetCurrentThreadId());
      return;
    }
    PauseBriefly();
  }
  impl.mutex.lock();
  NoteEntered(cs, GetCurrentThreadId());
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!Impl(cs).mutex.try_lock()) return FALSE;
  NoteEntered(cs, GetCurrentThreadId());
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  CriticalSectionImpl& impl = Impl(cs);
  // Leaving a section the thread does not hold is a caller's fault; unlocking someone else's
  // mutex would corrupt it, so such a call is ignored.
  if (impl.owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--cs->recursionCount == 0) {
    cs->owningThread = 0;
    impl.owner.store(0, std::memory_order_relaxed);
  }
  impl.mutex.unlock();
}
