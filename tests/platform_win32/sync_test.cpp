// Critical sections, events, semaphores and waits, with real threads contending for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// Waits, without asserting any time, until `condition` holds; false after a generous limit.
bool Eventually(const std::function<bool()>& condition) {
  // The limit is fixed once, on a clock that never runs backwards. The condition is tested before
  // the limit, so one that already holds returns true without sleeping.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    Sleep(1);
  }
  return true;
}

// Gives a wrong wake-up, if there is one, the time to show itself.
void Settle() { Sleep(50); }

// Owns one handle and closes it at scope end, also when an ASSERT leaves the test early. Copying
// is deleted because two owners would close the same handle twice.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ~ScopedHandle() {
    // A failed create call gives null, and there is then nothing to close.
    if (h_) CloseHandle(h_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

TEST(CriticalSectionTest, OwnerReentersAndOthersWaitUntilFullyLeft) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner again: three levels now

  // Probes the section from a fresh thread, since a try by the owner would simply re-enter. It
  // leaves again if it got in, so a probe changes nothing, and it joins before `entered` is read.
  auto otherTries = [&] {
    BOOL entered = FALSE;
    std::thread([&] {
      entered = TryEnterCriticalSection(&cs);
      if (entered) LeaveCriticalSection(&cs);
    }).join();
    return entered;
  };
  EXPECT_FALSE(otherTries());
  // Three levels less these two leaves one, so the other thread must still be refused.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(otherTries());  // still held once

  // A thread blocked in EnterCriticalSection gets in only after the last leave.
  std::atomic<bool> released{false};
  std::atomic<bool> sawReleased{false};
  std::atomic<bool> entered{false};
  std::thread blocked([&] {
    EnterCriticalSection(&cs);
    // Read while inside the section: a thread let in too early would record false here, even if
    // the main thread set the flag a moment later.
    sawReleased = released.load();
    entered = true;
    LeaveCriticalSection(&cs);
  });
  Settle();
  EXPECT_FALSE(entered);
  // Must come before the last leave. The other way round, the blocked thread could enter correctly
  // and still read false.
  released = true;
  LeaveCriticalSection(&cs);
  blocked.join();
  EXPECT_TRUE(sawReleased);
  EXPECT_TRUE(otherTries());
  DeleteCriticalSection(&cs);
}

TEST(CriticalSectionTest, ExcludesConcurrentWriters) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;  // deliberately not atomic: the lock must protect it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        // The second enter makes every step recursive under contention. The first of the two
        // leaves must not yet let another thread in.
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  // Joining makes the plain read of `counter` below valid. A lost update would leave it under 8 *
  // 10000 = 80000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST(EventTest, AutoResetEventReleasesOneWaiterPerSet) {
  // The two FALSE arguments ask for auto-reset and initially unset, so each successful wait clears
  // the signal again.
  ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  constexpr int kWaiters = 5;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
      ++woken;
    });
  }
  Settle();
  for (int set = 1; set <= kWaiters; ++set) {
    // The next set waits until the previous one has woken a thread. An event holds no count, so
    // two quick sets could merge into one signal and leave a waiter asleep for good.
    ASSERT_TRUE(SetEvent(event.get()));
    // Compares with >= so that a surplus wake-up ends the wait at once. The exact count is checked
    // after the pause.
    ASSERT_TRUE(Eventually([&] { return woken >= set; }));
    Settle();
    EXPECT_EQ(woken, set) << "one SetEvent released more than one waiter";
  }
  for (auto& t : waiters) t.join();
  // Each waiter took the signal it was released by.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(EventTest, AutoResetEventStaysSetUntilOneWaitTakesIt) {
  // Created already set, so the first wait succeeds without any SetEvent and the second finds the
  // signal gone.
  ScopedHandle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(event.get());
  SetEvent(event.get());  // setting a set event does not count twice
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  // A non-zero timeout, so this wait really has to run out instead of merely polling.
  EXPECT_EQ(WaitForSingleObject(event.get(), 10), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(EventTest, ManualResetEventReleasesEveryWaiterUntilReset) {
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  constexpr int kWaiters = 6;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
      ++woken;
    });
  }
  Settle();
  EXPECT_EQ(woken, 0);
  ASSERT_TRUE(SetEvent(event.get()));
  // The waits are infinite, so a waiter missed by the single SetEvent would hang here rather than
  // fail an expectation.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, kWaiters);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);  // still set
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(EventTest, NamedEventsAreRefused) {
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, WSTR("shared")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(SemaphoreTest, ReleasingNAdmitsExactlyN) {
  ScopedHandle sem(CreateSemaphoreW(nullptr, 0, 10, nullptr));
  ASSERT_NE(sem.get(), nullptr);
  constexpr int kWaiters = 6;
  std::atomic<int> admitted{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(WaitForSingleObject(sem.get(), INFINITE), WAIT_OBJECT_0);
      ++admitted;
    });
  }
  Settle();
  LONG previous = -1;
  // Four of the six waiters get through and two stay asleep. `previous` receives the count before
  // the release, which is 0, and its start value of -1 shows that it was written.
  ASSERT_TRUE(ReleaseSemaphore(sem.get(), 4, &previous));
  EXPECT_EQ(previous, 0);
  ASSERT_TRUE(Eventually([&] { return admitted >= 4; }));
  Settle();
  EXPECT_EQ(admitted, 4);
  // Admits the remaining two, 4 + 2 = 6, and shows that the previous count may be declined with
  // null.
  ASSERT_TRUE(ReleaseSemaphore(sem.get(), 2, nullptr));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(admitted, kWaiters);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(SemaphoreTest, CountNeverPassesTheMaximum) {
  ScopedHandle sem(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  LONG previous = -1;
  // 2 + 2 would pass the maximum of 3, so the whole release is refused rather than cut to fit. The
  // next call still finds a count of 2.
  EXPECT_FALSE(ReleaseSemaphore(sem.get(), 2, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  ASSERT_TRUE(ReleaseSemaphore(sem.get(), 1, &previous));
  EXPECT_EQ(previous, 2);
  // 2 + 1 gives exactly three waits that succeed. The fourth finds the count at zero.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sem.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_FALSE(ReleaseSemaphore(sem.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // In turn: a negative start, a start above the maximum, a maximum of zero and a negative
  // maximum.
  struct {
    LONG initial, maximum;
  } invalid[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -3}};
  for (auto c : invalid) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(WaitTest, WaitForAnyAnswersTheLowestSignalledIndex) {
  ScopedHandle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Manual-reset, unlike the other two, so it stays set through the waits below until it is reset
  // explicitly.
  ScopedHandle c(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE handles[] = {a.get(), b.get(), c.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 20), static_cast<DWORD>(WAIT_TIMEOUT));

  SetEvent(c.get());
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(b.get());
  // Index 2 is still set as well, but the lower index 1 is answered, and that wait clears `b`.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Only the object that satisfied the wait is taken.
  SetEvent(a.get());
  SetEvent(b.get());
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_OBJECT_0);

  // A waiter asleep on several objects wakes for the one set later.
  ResetEvent(c.get());
  // Starts at a value that no successful wait returns. The waiter writes it and the test reads it
  // only after the join, so it needs no atomic.
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForMultipleObjects(3, handles, FALSE, INFINITE); });
  Settle();
  SetEvent(b.get());
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

TEST(WaitTest, WaitForAllTakesEverythingAtOnceOrNothing) {
  ScopedHandle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle s(CreateSemaphoreW(nullptr, 0, 5, nullptr));
  HANDLE handles[] = {a.get(), s.get()};

  SetEvent(a.get());
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  // The wait that timed out took nothing: the event is still set.
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);

  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForMultipleObjects(2, handles, TRUE, INFINITE); });
  // The event was used up by the check above, so it is set again. The pause then gives a waiter
  // that wakes on only one of its two objects time to do so.
  SetEvent(a.get());
  Settle();
  // Two counts where the wait needs one, so the checks below can tell taking a single count from
  // draining the semaphore.
  ReleaseSemaphore(s.get(), 2, nullptr);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // One count and the event's signal were taken, together.
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(WaitTest, WaitForAllNeverLetsTwoWaitersShareOneSignal) {
  // Two waiters each want both semaphores; with one count in each only one may get through.
  ScopedHandle s1(CreateSemaphoreW(nullptr, 0, 10, nullptr));
  ScopedHandle s2(CreateSemaphoreW(nullptr, 0, 10, nullptr));
  HANDLE handles[] = {s1.get(), s2.get()};
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
      ++through;
    });
  }
  Settle();
  // If each waiter took one semaphore and then waited for the other, neither would get through and
  // the wait below would give up.
  ReleaseSemaphore(s1.get(), 1, nullptr);
  ReleaseSemaphore(s2.get(), 1, nullptr);
  ASSERT_TRUE(Eventually([&] { return through >= 1; }));
  Settle();
  EXPECT_EQ(through, 1);
  ReleaseSemaphore(s1.get(), 1, nullptr);
  ReleaseSemaphore(s2.get(), 1, nullptr);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(through, 2);
}

TEST(WaitTest, InvalidWaitsFail) {
  // Manual-reset and already set, so a valid wait on it succeeds at once. The failures below can
  // then come only from the arguments.
  ScopedHandle a(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {a.get(), a.get()};
  HANDLE withBad[] = {a.get(), reinterpret_cast<HANDLE>(0x7777)};
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = a.get();
  struct {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {"one object twice, waiting for all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {"a bad handle", 2, withBad, FALSE, ERROR_INVALID_HANDLE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Several rows expect the same code, so one left over from the previous row could otherwise
    // pass for a fresh error.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Waiting for any of the same object twice is allowed.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(InterlockedTest, OperationsAreAtomicAcrossThreads) {
  LONG volatile counter = 0;
  LONG volatile spin = 0;
  LONG volatile guarded = 0;
  PVOID volatile slot = nullptr;
  // Only the addresses are used, as distinct non-null pointers. The contents are never read.
  int markers[8];
  std::atomic<int> slotSwaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Two up and one down add one per round, so 8 threads of 5000 rounds end at 40000.
        InterlockedIncrement(&counter);
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
        // A lock made of compare-exchange: only the holder touches `guarded`.
        while (InterlockedCompareExchange(&spin, 1, 0) != 0) {
        }
        // A separate read and write, which volatile does not make atomic. Without the lock,
        // updates would be lost.
        guarded = guarded + 1;
        InterlockedExchange(&spin, 0);
        if (InterlockedExchangePointer(&slot, &markers[t]) != nullptr) ++slotSwaps;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 5000);
  EXPECT_EQ(guarded, 8 * 5000);
  EXPECT_EQ(slotSwaps, 8 * 5000 - 1);  // every exchange but the first found a pointer

  LONG v = 5;
  // The new value comes before the one compared with: 4 is not 5, so nothing is stored. The old
  // value is returned either way.
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 5), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedExchange(&v, -1), 9);
  // Increment and decrement return the new value, while the exchanges return the old one: -1
  // becomes 0, then -1 again.
  EXPECT_EQ(InterlockedIncrement(&v), 0);
  EXPECT_EQ(InterlockedDecrement(&v), -1);
}

TEST(LastErrorTest, IsKeptPerThread) {
  SetLastError(111);
  DWORD seenByOther = 0;
  std::thread([&] {
    // A new thread starts with no error, not with its creator's 111, and its own 222 must not
    // reach the creator.
    seenByOther = GetLastError();
    SetLastError(222);
  }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 111u);
}

TEST(TickCountTest, CountsMillisecondsAcrossASleep) {
  // A lower bound only: Sleep lasts at least as long as asked, however busy the machine.
  DWORD first = GetTickCount();
  Sleep(20);
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is 0x20, or
  // 32 ms.
  DWORD elapsed = GetTickCount() - first;
  EXPECT_GE(elapsed, 19u);
  // A count that ran backwards would give a huge unsigned difference, which the lower bound alone
  // would accept.
  EXPECT_LT(elapsed, 0x80000000u);
}

}  // namespace
