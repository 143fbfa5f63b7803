// The format-free push-source filter: loading, pins, state changes and the per-buffer step.
#include "filter/file_source_base.h"

#include <new>

#include "platform/dshow/media_type.h"
#include "streaming/reader_output_pin.h"
#include "streaming/sequential_allocator.h"
#include "streaming/stream_thread.h"

namespace {

// A separately allocated copy of a name with its terminator; null when memory runs out.
WCHAR* CopyName(LPCWSTR name) {
  const int length = lstrlenW(name);
  auto* copy = new (std::nothrow) WCHAR[static_cast<size_t>(length) + 1];
  if (copy != nullptr) {
    for (int i = 0; i <= length; ++i) copy[i] = name[i];
  }
  return copy;
}

bool IsConnected(CReaderOutputPin* pin) { return pin->IsConnected() != FALSE; }

// A fill reads into the region the worker waited for and, while the window stays within a
// number of bytes, the regions after it that are free at that moment, up to a number of
// regions in all. A region holds about a quarter second of the stream.
struct FillBound {
  LONG regions;
  LONG bytes;
};
// While a peer paces its samples, fills stay short: a slow stream's small regions are read
// with one call and handed over up to two seconds at a time, a fast stream's large ones one by
// one, so that what a pause, a seek or a stop finds still to be queued or drops stays short.
constexpr FillBound kPacedFill = {8, 32 * 1024};
// A peer that takes every sample at once gains nothing from short fills, and each fill has a
// cost of its own whatever it holds (a read call, the allocator's and the queue's locks, a
// partial batch sent on its own), so for it a fill takes up to 32 regions and 256 KB. That
// stays well within half of the block's regions, which a tail move needs.
constexpr FillBound kFreeFill = {32, 256 * 1024};

}  // namespace

CFileSourceBase::CFileSourceBase(const char* name, LPUNKNOWN outer, REFCLSID clsid,
                                 HRESULT* /*result*/)
    : CBaseFilter(name, outer, &filterLock, clsid) {
  InitDefaultMediaType(&mediaType);
  streamThread = new (std::nothrow) CReaderStreamThread(this);
}

CFileSourceBase::~CFileSourceBase() {
  delete[] fileName;
  fileName = nullptr;
  delete[] openName;
  openName = nullptr;
  Teardown();
  delete streamThread;
  streamThread = nullptr;
  FreeMediaType(mediaType);
}

STDMETHODIMP CFileSourceBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IFileSourceFilter)) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CSequentialAllocator* CFileSourceBase::SequentialAllocator() { return sequentialAllocator; }

STDMETHODIMP CFileSourceBase::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (pszFileName == nullptr) return E_POINTER;

  CAutoLock lock(&filterLock);
  // A filter serves one file for its whole life.
  if (loadSequenceRan) return E_UNEXPECTED;

  WCHAR* name = CopyName(pszFileName);
  if (name == nullptr) return E_OUTOFMEMORY;

  AM_MEDIA_TYPE prepared{};
  if (pmt != nullptr) {
    CopyMediaType(&prepared, pmt);
  } else {
    prepared.majortype = MEDIATYPE_Stream;
    prepared.subtype = GUID_NULL;
    prepared.bFixedSizeSamples = TRUE;
    prepared.bTemporalCompression = FALSE;
    prepared.lSampleSize = 1;
  }

  // Proves that the file exists and can be read; the format step opens it again.
  HANDLE probe = CreateFileW(name, GENERIC_READ, kSourceFileShareMode, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    FreeMediaType(prepared);
    delete[] name;
    return E_FAIL;
  }
  CloseHandle(probe);

  delete[] openName;
  openName = name;
  delete[] fileName;
  fileName = CopyName(pszFileName);  // without it GetCurFile reports no name
  FreeMediaType(mediaType);
  mediaType = prepared;

  return RunLoadSequence() == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CFileSourceBase::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(&filterLock);
  CAutoLock notify(&notifyLock);
  return CBaseFilter::JoinFilterGraph(pGraph, pName);
}

HRESULT CFileSourceBase::NotifyGraph(LONG code, LONG_PTR param1, LONG_PTR param2) {
  CAutoLock notify(&notifyLock);
  return NotifyEvent(code, param1, param2);
}

HRESULT CFileSourceBase::RunLoadSequence() {
  loadSequenceRan = true;
  if (streamThread == nullptr) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  auto* created = new (std::nothrow) CSequentialAllocator(&hr);
  if (created == nullptr) return E_OUTOFMEMORY;
  sequentialAllocator = created;
  allocator = static_cast<IMemAllocator*>(created);
  allocator->AddRef();
  if (FAILED(hr)) return hr;

  hr = streamThread->AttachAllocator(allocator);
  if (FAILED(hr)) return hr;

  hr = OpenSource();
  if (FAILED(hr)) {
    streamThread->DetachAllocator();
    openFailed = 1;
    return hr;
  }
  openFailed = 0;

  hr = CreateOutputs();
  if (FAILED(hr)) return hr;

  {
    CAutoLock streaming(&streamingLock);
    for (CReaderOutputPin* pin : pins) pin->Seeking()->SetDuration(publishedDuration);
  }
  LoadCompleted();
  return S_OK;
}

STDMETHODIMP CFileSourceBase::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  // Load writes the name and the type under this lock.
  CAutoLock lock(&filterLock);
  *ppszFileName = nullptr;
  if (fileName != nullptr) {
    const int length = lstrlenW(fileName);
    const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(WCHAR);
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) {
      for (int i = 0; i <= length; ++i) copy[i] = fileName[i];
      *ppszFileName = copy;
    }
  }
  if (pmt != nullptr) {
    // A failed copy of the format block leaves the type without one; it is not reported.
    CopyMediaType(pmt, &mediaType);
  }
  return S_OK;
}

STDMETHODIMP CFileSourceBase::Pause() {
  // Every state change holds the lock from start to end, so the state is read under it too:
  // a Pause that comes while a Stop is under way waits for the Stop and pauses the stopped
  // filter, instead of answering from the state the Stop is about to leave.
  CAutoLock lock(&filterLock);
  if (openFailed) return S_FALSE;
  if (m_State == State_Paused) return S_OK;
  if (streamThread == nullptr) return S_FALSE;

  if (m_State != State_Stopped) {
    m_State = State_Paused;
    return S_OK;
  }

  // Never loaded, or the file could not be read: there is nothing to stream and nothing has
  // gone wrong since Load said so.
  if (sequentialAllocator == nullptr) {
    m_State = State_Paused;
    return S_OK;
  }

  // A connected pin that cannot activate has no queue to deliver through; the first failure
  // is the one reported.
  HRESULT activated = S_OK;
  for (CReaderOutputPin* pin : pins) {
    if (!IsConnected(pin)) continue;
    const HRESULT hr = pin->Active();
    if (FAILED(hr) && SUCCEEDED(activated)) activated = hr;
  }

  CAutoLock streaming(&streamingLock);
  // The window is emptied while no worker thread exists: once the worker runs, it takes
  // regions, which moves the window's start, before its first fill waits for this lock.
  sequentialAllocator->DiscardWindow();
  // Pause itself still succeeds, but a pin that cannot activate or a worker that cannot start
  // (no memory for the block, no thread) is reported to the graph, which would otherwise wait
  // for a stream that never comes. The worker does not read the file into a pin that cannot
  // deliver. It replies before it fills, so holding streamingLock here cannot block it; its
  // first fill waits until the pause is complete.
  const HRESULT started = FAILED(activated) ? activated : streamThread->Restart();
  if (FAILED(started)) NotifyEvent(EC_ERRORABORT, started, 0);
  ResumeBackgroundWork();
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CFileSourceBase::Stop() {
  CAutoLock lock(&filterLock);
  if (openFailed) {
    // Nothing streams after a failed open, but the framework's Run still enters
    // State_Running; a Stop that answers S_OK must leave the filter stopped.
    m_State = State_Stopped;
    return S_OK;
  }
  if (m_State == State_Stopped) return S_OK;

  // A fill in progress completes before the thread ends, so streamingLock is not held here.
  if (streamThread != nullptr) streamThread->Stop();
  EndBackgroundWork();

  CAutoLock streaming(&streamingLock);
  for (CReaderOutputPin* pin : pins) {
    if (IsConnected(pin)) pin->Inactive();
  }
  m_State = State_Stopped;
  if (sequentialAllocator != nullptr) sequentialAllocator->DiscardWindow();
  return S_OK;
}

int CFileSourceBase::GetPinCount() {
  CAutoLock lock(&pinListLock);
  return static_cast<int>(pins.size());
}

CBasePin* CFileSourceBase::GetPin(int index) {
  CAutoLock lock(&pinListLock);
  if (index < 0 || index >= static_cast<int>(pins.size())) return nullptr;
  return pins[static_cast<size_t>(index)];
}

HRESULT CFileSourceBase::BeginFlushPins() {
  for (CReaderOutputPin* pin : pins) {
    if (IsConnected(pin)) pin->DeliverBeginFlush();
  }
  return S_OK;
}

HRESULT CFileSourceBase::EndFlushPins() {
  if (sequentialAllocator != nullptr) sequentialAllocator->DiscardWindow();
  for (CReaderOutputPin* pin : pins) {
    if (IsConnected(pin)) pin->DeliverEndFlush();
  }
  return S_OK;
}

HRESULT CFileSourceBase::DeliverEndOfStreamToPins() {
  if (sequentialAllocator != nullptr) sequentialAllocator->DiscardWindow();
  for (CReaderOutputPin* pin : pins) {
    if (IsConnected(pin)) pin->DeliverEndOfStream();
  }
  return S_OK;
}

BOOL CFileSourceBase::DownstreamRefuses() {
  bool streaming = false;
  for (CReaderOutputPin* pin : pins) {
    COutputQueue* queue = pin->OutputQueue();
    if (queue == nullptr) continue;
    if (queue->DeliveryResult() == S_OK) return FALSE;
    streaming = true;
  }
  return streaming ? TRUE : FALSE;
}

bool CFileSourceBase::PeersTakeAtOnce() {
  bool any = false;
  for (CReaderOutputPin* pin : pins) {
    COutputQueue* queue = pin->OutputQueue();
    if (queue == nullptr) continue;
    if (queue->PeerPaces()) return false;
    any = true;
  }
  return any;
}

HRESULT CFileSourceBase::ProcessBuffer(IMediaSample* sample) {
  sequentialAllocator->AppendBuffer(sample);
  const FillBound bound = PeersTakeAtOnce() ? kFreeFill : kPacedFill;
  sequentialAllocator->AppendFreeRegions(bound.regions - 1, bound.bytes);
  LONG length = 0;
  BYTE* window = sequentialAllocator->GetWindow(&length);

  // The pins' delivery locks are taken once for the buffer's frames rather than once each.
  for (CReaderOutputPin* pin : pins) pin->HoldDeliveries();
  ULONG used = 0;
  HRESULT hr = ReadFrames(window, length, &used);
  for (auto pin = pins.rbegin(); pin != pins.rend(); ++pin) (*pin)->ReleaseDeliveries();
  if (hr != S_OK) return hr;

  // The queues send what this buffer gave them before the window is consumed: consuming may
  // wait for the block's first regions, and a partial batch should not wait with it.
  for (CReaderOutputPin* pin : pins) {
    if (COutputQueue* queue = pin->OutputQueue()) queue->SendAnyway();
  }
  hr = sequentialAllocator->Consume(static_cast<LONG>(used));
  // At the moving end of a file being written the worker waits before its next fill, which
  // reads afresh from the file: the window lets its regions go meanwhile.
  if (SUCCEEDED(hr) && AtLiveEnd()) hr = sequentialAllocator->DiscardWindow();
  // Consume fails only when the allocator was decommitted under a tail move.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CFileSourceBase::CreateOutputPin(LPCWSTR name, IFrameSink** sink) {
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CReaderOutputPin(this, &hr, name);
  if (pin == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  if (!AddOutputPin(pin)) return E_OUTOFMEMORY;
  *sink = pin->FrameSink();
  return S_OK;
}

BOOL CFileSourceBase::AddOutputPin(CReaderOutputPin* pin) {
  CAutoLock lock(&filterLock);
  CAutoLock listLock(&pinListLock);
  IncrementPinVersion();
  try {
    pins.push_back(pin);
  } catch (const std::bad_alloc&) {
    delete pin;
    return FALSE;
  }
  // The list's two references: through the pin's own unknown and through its seeking part.
  pin->NonDelegatingAddRef();
  pin->Seeking()->AddRef();
  return TRUE;
}

void CFileSourceBase::RemoveOutputPins() {
  CAutoLock lock(&filterLock);
  CAutoLock listLock(&pinListLock);
  while (!pins.empty()) {
    CReaderOutputPin* pin = pins.front();
    pins.erase(pins.begin());
    IncrementPinVersion();
    if (IPin* peer = pin->GetConnected()) {
      peer->Disconnect();
      pin->Disconnect();
    }
    pin->Seeking()->Release();
    pin->NonDelegatingRelease();
  }
}

void CFileSourceBase::EndStreaming() {
  if (m_State != State_Stopped) Stop();
  if (streamThread != nullptr) streamThread->Stop();
  EndBackgroundWork();
}

void CFileSourceBase::Teardown() {
  EndStreaming();
  RemoveOutputPins();
  if (streamThread != nullptr) streamThread->DetachAllocator();
  if (allocator != nullptr) {
    allocator->Release();
    allocator = nullptr;
    sequentialAllocator = nullptr;
  }
}
