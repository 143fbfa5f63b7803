// Threads: ids, exit codes, handles that become signalled at the end, suspension, priority.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// Holds a thread at an event the test controls, so that its handle can be examined while it is
// certainly alive and again after it has ended. The test passes a Gate as the thread's parameter;
// the start routine notes its id and that it ran, then waits for `go`. The event is manual-reset,
// so it may be set before the thread gets there. The Gate lives on the test's stack, so each test
// waits for the thread's end or last signal before returning.
struct Gate {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> seenId{0};
  std::atomic<bool> ran{false};
  ~Gate() { CloseHandle(go); }
};

DWORD WINAPI WaitForGateThenExit(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  // Both notes are made before the wait, so `ran` turns true as soon as the routine starts,
  // whether or not the gate is open.
  gate->seenId = GetCurrentThreadId();
  gate->ran = true;
  WaitForSingleObject(gate->go, INFINITE);
  return 42;
}

TEST(ThreadTest, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGateThenExit, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());

  // The gate is still closed, so the thread cannot have ended and the wait must time out.
  EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(gate.seenId, id);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // An ended thread stays signalled for every later wait.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadTest, ThreadsRunOnAfterTheirHandleIsClosed) {
  Gate gate;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Context {
    Gate* gate;
    HANDLE done;
  } context{&gate, done};
  HANDLE thread = CreateThread(
      nullptr, 64 * 1024,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Context*>(p);
        WaitForSingleObject(c->gate->go, INFINITE);
        SetEvent(c->done);
        return 0;
      },
      &context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(CloseHandle(thread));
  // Opened only after the handle is closed, so the thread is surely still unfinished when it loses
  // its handle.
  SetEvent(gate.go);
  // With the handle gone, this event is the only sign of progress. The thread touches neither the
  // context nor the gate after setting it.
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(done);
}

TEST(ThreadTest, WaitForAllThreadsOfAGroup) {
  std::vector<HANDLE> threads;
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Sleep(5);
          // Counted before returning, so once all eight handles are signalled the total must be 8.
          ++*static_cast<std::atomic<int>*>(p);
          return 0;
        },
        &finished, 0, nullptr));
    ASSERT_NE(threads.back(), nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                   INFINITE),
            WAIT_OBJECT_0);
  EXPECT_EQ(finished, 8);
  for (HANDLE t : threads) CloseHandle(t);
}

TEST(ThreadTest, SuspendedThreadStartsOnResume) {
  Gate gate;
  // Opened in advance, so that only the suspension can hold the thread back.
  SetEvent(gate.go);
  HANDLE thread = CreateThread(nullptr, 0, WaitForGateThenExit, &gate, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  Sleep(30);
  EXPECT_FALSE(gate.ran);
  // The result is the suspend count before the call: 1 here, and 0 for the ended thread below,
  // whose handle is still open.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(gate.ran);
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

TEST(ThreadTest, PriorityIsRememberedAndValidated) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGateThenExit, &gate, 0, nullptr);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  for (int p : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE,
                THREAD_PRIORITY_LOWEST}) {
    EXPECT_TRUE(SetThreadPriority(thread, p));
    EXPECT_EQ(GetThreadPriority(thread), p);
  }
  // A refused value must leave the priority as it was, which is the last one the loop set.
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
  SetEvent(gate.go);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ThreadTest, CreateThreadWithoutAStartRoutineFails) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
