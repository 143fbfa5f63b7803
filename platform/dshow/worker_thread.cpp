// CAMThread's thread start and its request/reply channel.
#include "platform/dshow/worker_thread.h"

#include "platform/com/com.h"

CAMThread::CAMThread(HRESULT* result)
    : m_hThread(nullptr),
      m_EventSend(TRUE),
      m_EventComplete(FALSE),
      m_dwParam(0),
      m_dwReturnVal(0),
      m_bRequestPending(false) {
  if (result != nullptr && (static_cast<HANDLE>(m_EventSend) == nullptr ||
                            static_cast<HANDLE>(m_EventComplete) == nullptr)) {
    *result = E_OUTOFMEMORY;
  }
}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  if (static_cast<HANDLE>(m_EventSend) == nullptr ||
      static_cast<HANDLE>(m_EventComplete) == nullptr) {
    return FALSE;
  }
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &threadId);
  if (thread == nullptr) return FALSE;
  m_hThread = thread;
  return TRUE;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID parameter) {
  auto* self = static_cast<CAMThread*>(parameter);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD result = self->ThreadProc();
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

DWORD CAMThread::CallWorker(DWORD request) {
  CAutoLock lock(&m_WorkerLock);
  const HANDLE thread = m_hThread;
  if (thread == nullptr) return static_cast<DWORD>(E_FAIL);
  m_dwParam = request;
  m_bRequestPending.store(true, std::memory_order_release);
  m_EventSend.Set();
  // The thread's handle is watched too: a thread that has ended will never reply. The reply
  // comes first in the list, so a reply sent just before the thread ended is still taken.
  const HANDLE handles[2] = {m_EventComplete, thread};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return m_dwReturnVal;
  m_bRequestPending.store(false, std::memory_order_release);
  m_EventSend.Reset();
  return static_cast<DWORD>(E_FAIL);
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* request) {
  if (!m_bRequestPending.load(std::memory_order_acquire)) return FALSE;
  // A manual-reset event stays signalled when waited on, so this only looks.
  if (!m_EventSend.Wait(0)) return FALSE;
  if (request != nullptr) *request = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD value) {
  m_dwReturnVal = value;
  m_bRequestPending.store(false, std::memory_order_release);
  m_EventSend.Reset();
  m_EventComplete.Set();
}

void CAMThread::Close() {
  HANDLE thread = InterlockedExchangePointer(&m_hThread, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
