// The reader's output pin: types, connection with its region allocator, activation with a
// batching output queue, and delivery of frames as samples over the region memory.
#include "streaming/reader_output_pin.h"

#include <new>

#include "platform/dshow/media_type.h"
#include "streaming/delivery_tap.h"
#include "streaming/reader_filter.h"
#include "streaming/region_sample_allocator.h"
#include "streaming/stream_thread.h"

namespace {

// The references that the filter's pin list holds on each pin.
constexpr LONG kFilterReferences = 2;

// What the region allocator is told at connection. It sets up no memory, so these only have
// to pass its checks; the samples it makes are as long as the frames they wrap.
constexpr LONG kPinBufferCount = 100;
constexpr LONG kPinBufferSize = 65536;

// The output queue: a thread of its own that hands samples downstream ten at a time, never
// asking the peer whether it blocks.
constexpr BOOL kQueueAuto = FALSE;
constexpr BOOL kQueueOnThread = TRUE;
constexpr LONG kQueueBatchSize = static_cast<LONG>(CReaderOutputPin::kBatchSamples);
constexpr BOOL kQueueExactBatches = TRUE;
constexpr LONG kQueueListSize = 50;
constexpr bool kQueueFlushingOptimisation = false;

// How far the worker may read ahead of what the downstream filter has taken, in media time.
// A renderer takes samples at the pace of playback, so this bounds the samples alive, the
// regions held and the work a seek or a stop throws away, whatever the bit rate.
constexpr REFERENCE_TIME kReadAheadLimit = 2 * 10'000'000;

}  // namespace

void CReaderOutputPin::MediaTypeDeleter::operator()(AM_MEDIA_TYPE* mt) const {
  DeleteMediaType(mt);
}

CReaderOutputPin::SeekingPart::SeekingPart(CReaderOutputPin* pin, HRESULT* result,
                                           CCritSec* lock)
    : CPinSeeking(nullptr, static_cast<IPin*>(pin), result, lock), pin(pin) {}

HRESULT CReaderOutputPin::SeekingPart::OnStartChanged() {
  CReaderStreamThread* worker = pin->owner->StreamThread();
  if (worker == nullptr) return E_UNEXPECTED;
  return worker->Seek(StartPosition());
}

HRESULT CReaderOutputPin::FrameSinkPart::DeliverFrame(BYTE* address, LONG length,
                                                      REFERENCE_TIME start, REFERENCE_TIME stop,
                                                      BOOL timed, BOOL preroll) {
  return pin->DeliverFrame(address, length, start, stop, timed, preroll);
}

void CReaderOutputPin::FrameSinkPart::MarkDiscontinuity() { pin->MarkDiscontinuity(); }

HRESULT CReaderOutputPin::FrameSinkPart::AddMediaType(const AM_MEDIA_TYPE* mediaType) {
  return pin->AddMediaType(mediaType);
}

CReaderOutputPin::CReaderOutputPin(IReaderFilter* owner, HRESULT* result, LPCWSTR name)
    : CBaseOutputPin(nullptr, owner->Filter(), owner->FilterLock(), result, name),
      owner(owner),
      seeking(this, result, &seekingLock),
      frameSink(this),
      newSegmentPending(false) {}

CReaderOutputPin::~CReaderOutputPin() {
  // The queue's own reference keeps the tap for its thread.
  if (tap != nullptr) tap->Release();
}

STDMETHODIMP_(ULONG) CReaderOutputPin::NonDelegatingAddRef() {
  // The pin's own count. The first reference beyond the pin list's keeps the filter alive:
  // whoever takes it got the pin from the filter, so the filter is alive at that moment.
  const LONG count = InterlockedIncrement(&m_cRef);
  if (count == kFilterReferences + 1) owner->Filter()->GetOwner()->AddRef();
  return static_cast<ULONG>(count);
}

STDMETHODIMP_(ULONG) CReaderOutputPin::NonDelegatingRelease() {
  const LONG count = InterlockedDecrement(&m_cRef);
  if (count == kFilterReferences) {
    // The last outside reference gives the filter back. That may destroy the filter and,
    // with it, this pin: nothing of the pin is touched afterwards.
    LPUNKNOWN filter = owner->Filter()->GetOwner();
    filter->Release();
    return static_cast<ULONG>(count);
  }
  if (count == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

STDMETHODIMP CReaderOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSeeking)) return seeking.NonDelegatingQueryInterface(riid, ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CReaderOutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CReaderOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  for (const OwnedMediaType& offered : offeredTypes) {
    if (MediaTypesMatch(*offered, *mt)) return S_OK;
  }
  return S_FALSE;
}

HRESULT CReaderOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  if (position < 0 || static_cast<size_t>(position) >= offeredTypes.size()) {
    return VFW_S_NO_MORE_ITEMS;
  }
  return CopyMediaType(mt, offeredTypes[static_cast<size_t>(position)].get());
}

HRESULT CReaderOutputPin::InitAllocator(IMemAllocator** alloc) {
  if (alloc == nullptr) return E_POINTER;
  *alloc = nullptr;
  CSequentialAllocator* regions = owner->SequentialAllocator();
  if (regions == nullptr) return E_UNEXPECTED;
  return CRegionSampleAllocator::Create(regions, alloc);
}

HRESULT CReaderOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (alloc == nullptr || request == nullptr) return E_POINTER;
  request->cBuffers = kPinBufferCount;
  request->cbBuffer = kPinBufferSize;
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual = {};
  return alloc->SetProperties(request, &actual);
}

HRESULT CReaderOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) {
  if (pin == nullptr || alloc == nullptr) return E_POINTER;
  *alloc = nullptr;
  HRESULT hr = InitAllocator(alloc);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request = {};
  hr = DecideBufferSize(*alloc, &request);
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*alloc, TRUE);
  if (FAILED(hr)) {
    (*alloc)->Release();
    *alloc = nullptr;
    return hr;
  }
  return S_OK;
}

HRESULT CReaderOutputPin::Active() {
  newSegmentPending = true;
  {
    CAutoLock lock(&deliveryLock);
    flushing = false;
  }
  if (!IsConnected()) return S_FALSE;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;

  outputQueue.reset();
  // One tap for as long as the peer stays: the queue orders its deliveries after those of an
  // earlier queue to the same pin, which it knows by the pin it is given.
  if (tap != nullptr && tap->Peer() != GetConnected()) {
    tap->Release();
    tap = nullptr;
  }
  if (tap == nullptr) {
    hr = CDeliveryTap::Create(GetConnected(), &tap);
    if (FAILED(hr)) return hr;
  }
  tap->QueueEmptied();
  hr = S_OK;
  outputQueue.reset(new (std::nothrow) COutputQueue(
      static_cast<IPin*>(tap), &hr, kQueueAuto, kQueueOnThread, kQueueBatchSize,
      kQueueExactBatches, kQueueListSize, THREAD_PRIORITY_NORMAL, kQueueFlushingOptimisation));
  if (!outputQueue) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    outputQueue.reset();
    return hr;
  }
  outputQueue->SetTimeLimit(kReadAheadLimit);
  // A worker waiting for room answers its requests at once (the frame goes in over the
  // limit rather than being lost).
  if (CReaderStreamThread* worker = owner->StreamThread()) {
    outputQueue->SetWakeEvent(worker->RequestEvent());
  }
  return S_OK;
}

HRESULT CReaderOutputPin::Inactive() {
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  // Ends the queue's thread and releases the samples it still holds. What the peer took is
  // then known; a delivery that the queue's thread completes on its own counts as taken.
  const bool hadQueue = outputQueue != nullptr;
  outputQueue.reset();
  StopPoint point;
  // A segment still pending never went downstream: nothing of it was taken.
  if (hadQueue && tap != nullptr && !newSegmentPending.load()) {
    const CDeliveryTap::Progress progress = tap->LastSegmentProgress();
    point.sampleTaken = progress.sampleTaken;
    point.takenStop = progress.stop;
    point.endTaken = progress.endTaken;
  }
  {
    CAutoLock lock(&stopPointLock);
    stopPoint = point;
    stopPointNoted = true;
  }
  seeking.SetCurrentPosition(0);
  return S_OK;
}

HRESULT CReaderOutputPin::BreakConnect() {
  if (tap != nullptr) {
    tap->Release();
    tap = nullptr;
  }
  return CBaseOutputPin::BreakConnect();
}

bool CReaderOutputPin::TakeStopPoint(StopPoint* point) {
  CAutoLock lock(&stopPointLock);
  if (!stopPointNoted) return false;
  stopPointNoted = false;
  *point = stopPoint;
  return true;
}

HRESULT CReaderOutputPin::DeliverEndOfStream() {
  if (!outputQueue) return VFW_E_WRONG_STATE;
  CAutoLock lock(&deliveryLock);
  // During a flush the queue drops the end of stream, and the segment stays pending.
  if (!flushing && newSegmentPending.exchange(false)) {
    tap->SegmentQueued();
    outputQueue->NewSegment(seeking.CurrentPosition(), seeking.StopPosition(), seeking.Rate());
  }
  outputQueue->EOS();
  return S_OK;
}

HRESULT CReaderOutputPin::DeliverBeginFlush() {
  if (!outputQueue) return VFW_E_WRONG_STATE;
  // The queue's flush first: it drops what is queued, refuses whatever the worker queues from
  // now on and ends a wait for room in the queue, so that a delivery in progress returns.
  outputQueue->BeginFlush();
  CAutoLock lock(&deliveryLock);
  flushing = true;
  return S_OK;
}

HRESULT CReaderOutputPin::DeliverEndFlush() {
  newSegmentPending = true;
  if (!outputQueue) return VFW_E_WRONG_STATE;
  outputQueue->EndFlush();
  CAutoLock lock(&deliveryLock);
  // What was queued before the flush has gone downstream or was dropped.
  tap->QueueEmptied();
  flushing = false;
  return S_OK;
}

CRegionSampleAllocator* CReaderOutputPin::RegionAllocator() const {
  // The only allocator this pin ever agrees on is the one its InitAllocator made.
  return static_cast<CRegionSampleAllocator*>(m_pAllocator);
}

HRESULT CReaderOutputPin::DeliverFrame(BYTE* address, LONG length, REFERENCE_TIME start,
                                       REFERENCE_TIME stop, BOOL timed, BOOL preroll) {
  if (!IsConnected()) return S_FALSE;
  // Without a queue (inactive, or its creation failed) there is nowhere to deliver, and a
  // sample made now would only hold its region.
  if (!outputQueue || m_pAllocator == nullptr) return VFW_E_WRONG_STATE;

  IMediaSample* sample = RegionAllocator()->WrapRegion(address, length);
  if (sample == nullptr) return E_OUTOFMEMORY;

  sample->SetActualDataLength(length);
  if (timed) {
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
  }
  if (preroll) sample->SetPreroll(TRUE);

  // The worker holds the lock for a whole buffer (HoldDeliveries); anyone else takes it for
  // this frame.
  const bool held = deliveryHolder.load(std::memory_order_relaxed) == GetCurrentThreadId();
  if (held) return QueueFrame(sample, true);
  CAutoLock lock(&deliveryLock);
  return QueueFrame(sample, false);
}

HRESULT CReaderOutputPin::QueueFrame(IMediaSample* sample, bool gather) {
  if (flushing) {
    // The queue would refuse the sample; its segment stays pending for the first frame after
    // the flush.
    sample->Release();
    return S_FALSE;
  }
  if (discontinuityPending) {
    sample->SetDiscontinuity(TRUE);
    discontinuityPending = false;
  }
  // Looked at before it is cleared: the exchange, a locked operation, would wait for every
  // store of this frame's sample to complete, once per frame. The flag is set before the end
  // of flush that lets frames through, under the delivery lock this thread holds.
  if (newSegmentPending.load(std::memory_order_relaxed) && newSegmentPending.exchange(false)) {
    // The segment goes in behind the frames gathered before it.
    HandOverGathered();
    sample->SetDiscontinuity(TRUE);
    tap->SegmentQueued();
    outputQueue->NewSegment(seeking.CurrentPosition(), seeking.StopPosition(), seeking.Rate());
  }
  // The queue takes over the sample's one reference.
  if (!gather) return outputQueue->Receive(sample);
  gathered[gatheredCount++] = sample;
  // To a peer that paces its samples the gathered go a batch at a time, as its queue takes
  // them, so that they do not wait here beyond the queue's read-ahead limit.
  const bool full = gatheredCount == gathered.size() ||
                    (gatheredCount % kBatchSamples == 0 && outputQueue->PeerPaces());
  return full ? HandOverGathered() : S_OK;
}

HRESULT CReaderOutputPin::HandOverGathered() {
  if (gatheredCount == 0) return S_OK;
  const LONG count = static_cast<LONG>(gatheredCount);
  gatheredCount = 0;
  // The queue takes over every reference, releasing the samples it refuses.
  LONG processed = 0;
  return outputQueue->ReceiveMultiple(gathered.data(), count, &processed);
}

void CReaderOutputPin::MarkDiscontinuity() { discontinuityPending = true; }

void CReaderOutputPin::HoldDeliveries() {
  deliveryLock.Lock();
  deliveryHolder.store(GetCurrentThreadId(), std::memory_order_relaxed);
  wrappingAllocator = m_pAllocator != nullptr ? RegionAllocator() : nullptr;
  if (wrappingAllocator != nullptr) wrappingAllocator->BeginWrapping();
}

void CReaderOutputPin::ReleaseDeliveries() {
  HandOverGathered();
  if (wrappingAllocator != nullptr) wrappingAllocator->EndWrapping();
  wrappingAllocator = nullptr;
  deliveryHolder.store(0, std::memory_order_relaxed);
  deliveryLock.Unlock();
}

HRESULT CReaderOutputPin::AddMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  OwnedMediaType copy(static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE))));
  if (!copy) return E_OUTOFMEMORY;
  // A failed copy leaves no format block and no pUnk, so the holder frees only the record.
  HRESULT hr = CopyMediaType(copy.get(), mediaType);
  if (FAILED(hr)) return hr;
  try {
    offeredTypes.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
