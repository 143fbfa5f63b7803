// The streaming worker's commands, its thread procedure and loop, and the reader's hooks.
#include "streaming/stream_thread.h"

#include "platform/dshow/base_filter.h"
#include "streaming/reader_filter.h"
#include "streaming/sequential_allocator.h"

namespace {

// 100 regions of 64000 bytes: one block of 6,400,000 bytes, regions back to back.
constexpr ALLOCATOR_PROPERTIES kDefaultBufferProperties = {100, 64000, 1, 0};

}  // namespace

CStreamThread::CStreamThread(IReaderFilter* owner, HRESULT* result)
    : CAMThread(result), workerState(Stopped), bufferAllocator(nullptr), ownerFilter(owner) {}

CStreamThread::~CStreamThread() { DetachAllocator(); }

CStreamThread::WorkerState CStreamThread::State() {
  CAutoLock lock(&m_AccessLock);
  return workerState;
}

HRESULT CStreamThread::AttachAllocator(IMemAllocator* allocator) {
  CAutoLock lock(&m_AccessLock);
  HRESULT hr = SetAllocator(allocator, nullptr);
  if (FAILED(hr)) {
    DetachAllocator();
    return hr;
  }
  return S_OK;
}

HRESULT CStreamThread::SetAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (allocator == nullptr) return E_POINTER;
  CAutoLock lock(&m_AccessLock);
  ALLOCATOR_PROPERTIES request = properties ? *properties : kDefaultBufferProperties;
  // The thread takes its buffers from the allocator without a lock, so it must not be
  // swapped under a running thread: one that is replaced is detached like any other.
  if (bufferAllocator != nullptr && bufferAllocator != allocator) Stop();
  // Added before the old one goes, so that attaching the same allocator again is harmless.
  allocator->AddRef();
  if (bufferAllocator) bufferAllocator->Release();
  bufferAllocator = allocator;
  ALLOCATOR_PROPERTIES actual = {};
  return bufferAllocator->SetProperties(&request, &actual);
}

HRESULT CStreamThread::DetachAllocator() {
  CAutoLock lock(&m_AccessLock);
  Stop();
  if (bufferAllocator) {
    bufferAllocator->Release();
    bufferAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CStreamThread::Run() {
  CAutoLock lock(&m_AccessLock);
  if (bufferAllocator == nullptr) return E_UNEXPECTED;
  if (!ThreadExists()) {
    HRESULT hr = bufferAllocator->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
  }
  workerState = Running;
  return static_cast<HRESULT>(CallWorker(RequestRun));
}

HRESULT CStreamThread::Pause() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  workerState = Paused;
  return static_cast<HRESULT>(CallWorker(RequestPause));
}

HRESULT CStreamThread::Stop() {
  CAutoLock lock(&m_AccessLock);
  seekedSinceStop = false;
  if (!ThreadExists()) return S_FALSE;
  workerState = Stopped;
  CallWorker(RequestExit);
  HANDLE thread = InterlockedExchangePointer(&m_hThread, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (bufferAllocator) bufferAllocator->Decommit();
  return S_OK;
}

HRESULT CStreamThread::Restart() {
  // Under the worker lock, as a seek is: a seek on a stopped filter repositions the reader
  // from another control thread, and the two must not interleave their changes to it.
  CAutoLock lock(&m_AccessLock);
  ownerFilter->PositionForRestart(!seekedSinceStop);
  return Run();
}

HRESULT CStreamThread::Seek(REFERENCE_TIME start) {
  CAutoLock lock(&m_AccessLock);
  seekedSinceStop = true;
  const WorkerState before = workerState;
  if (before == Running) {
    // The flush begins before the pause: the thread may be waiting for a region that the
    // downstream filter holds, and only the flush makes it give the region back.
    OnBeginFlush();
    Pause();
    OnEndFlush();
  }
  // The readers use only the start.
  ownerFilter->SeekSource(start, 0);
  if (before == Running) return Run();
  return S_OK;
}

DWORD CStreamThread::WorkerMain() {
  for (;;) {
    const DWORD request = GetRequest();
    Reply(0);
    switch (request) {
      case RequestRun:
        StreamLoop();
        break;
      case RequestExit:
        return 0;
      default:
        break;
    }
  }
}

void CStreamThread::StreamLoop() {
  if (ownerFilter->IsEndOfStream()) {
    OnEndOfStream();
    return;
  }
  BOOL first = TRUE;
  for (;;) {
    // A waiting command is taken by WorkerMain, between two buffers.
    if (CheckRequest(nullptr)) return;

    IMediaSample* buffer = nullptr;
    HRESULT hr = bufferAllocator->GetBuffer(&buffer, nullptr, nullptr, 0);
    // A wait for a region that a request cut short: the request is taken next.
    if (hr == VFW_E_TIMEOUT && CheckRequest(nullptr)) return;
    if (FAILED(hr)) {
      OnError(hr);
      return;
    }
    buffer->SetDiscontinuity(first);
    const HRESULT filled = FillBuffer(buffer);
    // What the fill step keeps of the buffer it holds by references of its own.
    buffer->Release();

    if (filled == S_OK) {
      first = FALSE;
      if (ownerFilter->IsEndOfStream()) {
        OnEndOfStream();
        return;
      }
      // Reading on would run through the stream dropping every frame; the next request (a
      // stop, a seek) finds it where delivery stopped.
      if (ownerFilter->DownstreamRefuses()) return;
      // At the moving end of a file being written: the next fill once more has come. A stop,
      // a seek or a flush ends the wait at once, through the request event.
      if (ownerFilter->AtLiveEnd()) ownerFilter->WaitAtLiveEnd(RequestEvent());
      continue;
    }
    if (FAILED(filled)) OnError(filled);
    return;
  }
}

CReaderStreamThread::CReaderStreamThread(IReaderFilter* owner, HRESULT* result)
    : CStreamThread(owner, result) {}

CReaderStreamThread::~CReaderStreamThread() { DetachAllocator(); }

HRESULT CReaderStreamThread::SetAllocator(IMemAllocator* allocator,
                                          ALLOCATOR_PROPERTIES* properties) {
  const HRESULT hr = CStreamThread::SetAllocator(allocator, properties);
  CSequentialAllocator* regions = Owner()->SequentialAllocator();
  if (regions != nullptr && static_cast<IMemAllocator*>(regions) == allocator) {
    regions->SetWakeEvent(RequestEvent());
  }
  return hr;
}

HRESULT CReaderStreamThread::FillBuffer(IMediaSample* buffer) {
  CAutoLock lock(Owner()->StreamingLock());
  const HRESULT hr = Owner()->ProcessBuffer(buffer);
  // A failure is left to the loop, which reports it once; only the quiet end of the source
  // is handled here.
  if (hr != S_OK && SUCCEEDED(hr)) OnError(hr);
  return hr;
}

HRESULT CReaderStreamThread::OnEndOfStream() {
  CAutoLock lock(Owner()->StreamingLock());
  Owner()->DeliverEndOfStreamToPins();
  return S_OK;
}

void CReaderStreamThread::OnError(HRESULT result) {
  if (result == VFW_E_WRONG_STATE) return;
  if (FAILED(result)) {
    Owner()->Filter()->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(result), 0);
  }
  OnEndOfStream();
}

HRESULT CReaderStreamThread::OnBeginFlush() {
  Owner()->BeginFlushPins();
  return S_OK;
}

HRESULT CReaderStreamThread::OnEndFlush() {
  Owner()->EndFlushPins();
  return S_OK;
}
