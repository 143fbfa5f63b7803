// CAMThread: the request/reply channel between control threads and the worker thread.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/worker_thread.h"
#include "test_support.h"

namespace {

// Exercises a worker thread that takes one request at a time and answers it, while callers block
// in CallWorker until the answer arrives. Each test derives a worker whose ThreadProc loops over
// GetRequest and Reply, sometimes recording what it received or pausing on an event. A shared base
// class ends the thread by sending the exit value below, so a ThreadProc that loops must reply to
// that value and return. The tests cover order, concurrent callers, peeking, restarting, and
// threads that end early or never start.
constexpr DWORD kExit = 0xFFFF;

// Ends its thread on kExit; the test's own subclasses decide the rest.
class WorkerBase : public CAMThread {
 public:
  // The exit request must come before Close, because a worker blocked in GetRequest would not end
  // by itself. With no thread there is nobody to answer, so the request is skipped.
  ~WorkerBase() override {
    if (ThreadExists()) CallWorker(kExit);
    Close();
  }
  // Returns a copy made under the lock, so the caller can compare it while the worker goes on
  // recording.
  std::vector<DWORD> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 protected:
  void Record(DWORD request) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(request);
  }

 private:
  std::mutex mutex_;
  std::vector<DWORD> received_;
};

// Answers request r with r + 1000.
class EchoWorker : public WorkerBase {
 protected:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD request = GetRequest();
      Record(request);
      // The exit request needs a reply as well: without one, its caller would get E_FAIL instead
      // of 0.
      if (request == kExit) {
        Reply(0);
        return 0;
      }
      Reply(request + 1000);
    }
  }
};

TEST(WorkerThread, WithoutAThreadCallWorkerFails) {
  EchoWorker worker;
  EXPECT_FALSE(worker.ThreadExists());
  EXPECT_EQ(worker.CallWorker(1), static_cast<DWORD>(E_FAIL));
  // The value 77 is only a marker: it must survive, since CheckRequest writes nothing when no
  // request is waiting.
  DWORD request = 77;
  EXPECT_FALSE(worker.CheckRequest(&request));
  EXPECT_EQ(request, 77u);
}

TEST(WorkerThread, CallWorkerBlocksUntilTheReply) {
  class GatedWorker : public WorkerBase {
   public:
    // Manual-reset, so once set it stays open. The exit request is handled before the gate and
    // never waits on it.
    CAMEvent gate{TRUE};
    std::atomic<DWORD> seen{0};

   protected:
    DWORD ThreadProc() override {
      for (;;) {
        DWORD request = GetRequest();
        if (request == kExit) {
          Reply(0);
          return 0;
        }
        seen = request;
        gate.Wait();
        Reply(request * 2);
      }
    }
  } worker;
  ASSERT_TRUE(worker.Create());

  std::atomic<bool> returned{false};
  DWORD reply = 0;
  std::thread caller([&] {
    reply = worker.CallWorker(21);
    returned = true;
  });
  // The worker stores the request before it waits at the gate, so seeing 21 here means that the
  // request was taken and its reply is still held back.
  ASSERT_TRUE(Eventually([&] { return worker.seen == 21u; }));
  // The worker holds the request and has not replied: the caller must still be waiting.
  EXPECT_FALSE(returned);
  worker.gate.Set();
  caller.join();
  EXPECT_EQ(reply, 42u);
}

TEST(WorkerThread, RequestsAreServedInOrder) {
  EchoWorker worker;
  ASSERT_TRUE(worker.Create());
  for (DWORD r = 1; r <= 5; ++r) EXPECT_EQ(worker.CallWorker(r), r + 1000);
  EXPECT_EQ(worker.Received(), (std::vector<DWORD>{1, 2, 3, 4, 5}));
}

TEST(WorkerThread, ConcurrentCallersEachGetTheirOwnReply) {
  constexpr int kCallers = 4;
  constexpr int kCalls = 100;
  EchoWorker worker;
  ASSERT_TRUE(worker.Create());
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCalls; ++i) {
        // Gives every call a different number: caller 2 on its sixth call (i = 5) sends 205 and
        // must get 1205. A reply delivered to the wrong caller would therefore show. The range 0
        // to 399 stays clear of the exit value.
        const DWORD request = static_cast<DWORD>(c * kCalls + i);
        if (worker.CallWorker(request) != request + 1000) ++wrong;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong, 0);
  // Only the total of 400 is checked, as the order in which the callers interleave is not fixed.
  EXPECT_EQ(worker.Received().size(), static_cast<size_t>(kCallers * kCalls));
}

TEST(WorkerThread, CheckRequestLooksWithoutTaking) {
  class PollingWorker : public WorkerBase {
   public:
    std::atomic<bool> polledEmpty{false};
    std::atomic<DWORD> peeked{0};
    std::atomic<DWORD> taken{0};
    // Starts true so that the final wait can succeed only after the worker has looked again and
    // found nothing pending.
    std::atomic<bool> pendingAfterReply{true};

   protected:
    DWORD ThreadProc() override {
      for (;;) {
        DWORD request = 0;
        while (!CheckRequest(&request)) {
          polledEmpty = true;
          std::this_thread::yield();
        }
        peeked = request;
        const DWORD got = GetRequest();
        taken = got;
        Reply(got);
        pendingAfterReply = CheckRequest(nullptr) != FALSE;
        if (got == kExit) return 0;
      }
    }
  } worker;
  ASSERT_TRUE(worker.Create());
  // The worker has found nothing waiting and carried on, without blocking.
  ASSERT_TRUE(Eventually([&] { return worker.polledEmpty.load(); }));
  EXPECT_EQ(worker.CallWorker(7), 7u);
  EXPECT_EQ(worker.peeked, 7u);
  EXPECT_EQ(worker.taken, 7u);
  // CallWorker may return as soon as Reply is made, before the worker has stored this flag, so the
  // test has to wait for it.
  ASSERT_TRUE(Eventually([&] { return !worker.pendingAfterReply; }));
}

TEST(WorkerThread, CreateOnceAtATimeAndAgainAfterClose) {
  EchoWorker worker;
  ASSERT_TRUE(worker.Create());
  EXPECT_TRUE(worker.ThreadExists());
  EXPECT_FALSE(worker.Create());
  // The exit request ends the thread's loop, but Close is still needed before the object counts as
  // having no thread.
  EXPECT_EQ(worker.CallWorker(kExit), 0u);
  worker.Close();
  EXPECT_FALSE(worker.ThreadExists());
  EXPECT_EQ(worker.CallWorker(3), static_cast<DWORD>(E_FAIL));
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(3), 1003u);
  // The log belongs to the object, so it spans both threads. The call made between them is missing
  // because no worker received it.
  EXPECT_EQ(worker.Received(), (std::vector<DWORD>{kExit, 3}));
}

TEST(WorkerThread, AThreadThatEndsWithoutReplyingReleasesTheCaller) {
  class QuittingWorker : public WorkerBase {
   protected:
    DWORD ThreadProc() override {
      // Takes the request and then ends without a Reply. The caller must be let go with E_FAIL
      // instead of waiting forever.
      Record(GetRequest());
      return 0;
    }
  } worker;
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(5), static_cast<DWORD>(E_FAIL));
  EXPECT_EQ(worker.Received(), (std::vector<DWORD>{5}));
  // Nothing is left pending for the next thread.
  EXPECT_FALSE(worker.CheckRequest(nullptr));
}

TEST(WorkerThread, TheThreadRunsWithCOMInitialised) {
  class ComWorker : public WorkerBase {
   public:
    std::atomic<HRESULT> again{E_FAIL};

   protected:
    DWORD ThreadProc() override {
      // Already initialised for this thread, in the same mode: S_FALSE, balanced by one
      // CoUninitialize.
      again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (SUCCEEDED(again.load())) CoUninitialize();
      while (GetRequest() != kExit) Reply(1);
      Reply(0);
      return 0;
    }
  } worker;
  ASSERT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(1), 1u);
  EXPECT_EQ(worker.again, S_FALSE);
}

#ifdef NORVANE_FAULT_INJECTION
class WorkerThreadFaults : public ::testing::Test {
 protected:
  void TearDown() override { norvane::fault::Reset(); }
};

TEST_F(WorkerThreadFaults, MissingEventsAreReportedAndNoThreadStarts) {
  // With 0 the first event creation fails, with 1 the second does, so both partly built states are
  // covered.
  for (int successes : {0, 1}) {
    SCOPED_TRACE(successes);
    norvane::fault::FailAfter(norvane::fault::Call::CreateEvent, successes);
    HRESULT hr = S_OK;
    class Reporting : public CAMThread {
     public:
      explicit Reporting(HRESULT* hr) : CAMThread(hr) {}

     protected:
      DWORD ThreadProc() override { return 0; }
    } worker(&hr);
    norvane::fault::Reset();
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_FALSE(worker.Create());
    EXPECT_FALSE(worker.ThreadExists());
    EXPECT_EQ(worker.CallWorker(1), static_cast<DWORD>(E_FAIL));
  }
}

TEST_F(WorkerThreadFaults, ThreadCreationFailure) {
  EchoWorker worker;
  norvane::fault::FailAfter(norvane::fault::Call::CreateThread, 0);
  EXPECT_FALSE(worker.Create());
  norvane::fault::Reset();
  EXPECT_FALSE(worker.ThreadExists());
  EXPECT_EQ(worker.CallWorker(1), static_cast<DWORD>(E_FAIL));
  // A failed Create leaves nothing behind that would block another: with the fault reset, the same
  // object starts a thread and answers 1 with 1001.
  EXPECT_TRUE(worker.Create());
  EXPECT_EQ(worker.CallWorker(1), 1001u);
}
#endif

}  // namespace
