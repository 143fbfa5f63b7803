// CAMThread: owns one worker thread and a request/reply channel to it. A control thread sends a
// request and blocks until the worker replies; the worker waits for requests or polls for them.
#pragma once

#include <atomic>

#include "platform/dshow/event.h"
#include "platform/dshow/lock.h"
#include "platform/win32/win32.h"

class CAMThread {
 public:
  // E_OUTOFMEMORY through `result` when the channel's events cannot be made (a failure is the
  // only thing written there).
  explicit CAMThread(HRESULT* result = nullptr);
  // Waits for the thread to end (it is never killed) and closes its handle. A derived class
  // must have made its thread leave ThreadProc before its own part is destroyed.
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread. FALSE if one exists already or it cannot be made. The thread
  // initialises COM (multithreaded) around ThreadProc, undoing it only if that succeeded.
  BOOL Create();

  // Control side: sends `request` and blocks until the worker replies, then returns the reply.
  // E_FAIL (as a DWORD) when there is no thread, or when the thread ends without replying.
  // Concurrent callers are served one at a time (m_WorkerLock).
  DWORD CallWorker(DWORD request);

  // Worker side: blocks until a request arrives and returns it; it stays pending until Reply.
  DWORD GetRequest();
  // Worker side, non-blocking: TRUE with the pending request (if `request` is not null) when one
  // is waiting. The request stays pending, so a later GetRequest returns it.
  BOOL CheckRequest(DWORD* request);
  // Worker side: answers the pending request and releases its sender.
  void Reply(DWORD value);
  // Signalled from the moment a request is sent until the worker replies (manual reset), so
  // that a worker's own waits can end early when a request needs answering.
  HANDLE RequestEvent() const { return m_EventSend; }

  // Whether a thread handle is held. Callers serialise this with Create and Close themselves.
  BOOL ThreadExists() const { return m_hThread != nullptr; }
  // Waits for the thread to end and closes its handle; nothing when there is no thread.
  void Close();

  // The client lock: derived classes use it as their command lock.
  CCritSec m_AccessLock;
  // Serialises CallWorker between callers.
  CCritSec m_WorkerLock;

 protected:
  virtual DWORD ThreadProc() = 0;

  // Null when no thread exists. Derived classes may take it with InterlockedExchangePointer.
  HANDLE m_hThread;

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID parameter);

  // Manual-reset, so that CheckRequest can look at a request without taking it; Reply resets it.
  CAMEvent m_EventSend;
  // Auto-reset: one reply releases one sender.
  CAMEvent m_EventComplete;
  DWORD m_dwParam;
  DWORD m_dwReturnVal;
  // Mirrors m_EventSend, so that the worker's look for a request between two buffers costs
  // no trip to the event.
  std::atomic<bool> m_bRequestPending;
};
