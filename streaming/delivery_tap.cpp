// The tap in front of the downstream pin: every call passed on, the peer's progress noted.
#include "streaming/delivery_tap.h"

#include <new>

namespace {

// Where `sample` stops; false for a sample without times, which tells nothing of the place.
bool StopOf(IMediaSample* sample, REFERENCE_TIME* stop) {
  REFERENCE_TIME start = 0;
  return sample != nullptr && SUCCEEDED(sample->GetTime(&start, stop));
}

}  // namespace

HRESULT CDeliveryTap::Create(IPin* peer, CDeliveryTap** tap) {
  if (tap == nullptr) return E_POINTER;
  *tap = nullptr;
  if (peer == nullptr) return E_POINTER;
  IMemInputPin* input = nullptr;
  if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input))) ||
      input == nullptr) {
    return E_NOINTERFACE;
  }
  auto* created = new (std::nothrow) CDeliveryTap(peer, input);
  if (created == nullptr) {
    input->Release();
    return E_OUTOFMEMORY;
  }
  *tap = created;
  return S_OK;
}

CDeliveryTap::CDeliveryTap(IPin* peer, IMemInputPin* input)
    : CBaseObject("delivery tap"), peer(peer), input(input) {
  peer->AddRef();
}

CDeliveryTap::~CDeliveryTap() {
  input->Release();
  peer->Release();
}

void CDeliveryTap::SegmentQueued() {
  CAutoLock lock(&recordLock);
  ++segmentsQueued;
}

void CDeliveryTap::QueueEmptied() {
  CAutoLock lock(&recordLock);
  segmentsQueued = segmentsPassed;
}

CDeliveryTap::Progress CDeliveryTap::LastSegmentProgress() {
  CAutoLock lock(&recordLock);
  Progress now;
  if (segmentsQueued != segmentsPassed) return now;
  if (delivering.load(std::memory_order_acquire)) {
    now.sampleTaken = true;
    now.stop = deliveringStop.load(std::memory_order_relaxed);
  } else {
    now.sampleTaken = sampleTaken.load(std::memory_order_relaxed);
    now.stop = takenStop.load(std::memory_order_relaxed);
  }
  now.endTaken = endTaken.load(std::memory_order_relaxed);
  return now;
}

void CDeliveryTap::Delivering(IMediaSample** samples, LONG count) {
  REFERENCE_TIME stop = 0;
  // The samples of a call stop in order: the last with times stops last.
  for (LONG i = count; i-- > 0;) {
    if (!StopOf(samples[i], &stop)) continue;
    deliveringStop.store(stop, std::memory_order_relaxed);
    delivering.store(true, std::memory_order_release);
    return;
  }
}

void CDeliveryTap::Delivered(IMediaSample** samples, LONG taken) {
  REFERENCE_TIME stop = 0;
  bool timed = false;
  for (LONG i = taken; i-- > 0 && !timed;) timed = StopOf(samples[i], &stop);
  if (timed) {
    takenStop.store(stop, std::memory_order_relaxed);
    sampleTaken.store(true, std::memory_order_relaxed);
  }
  delivering.store(false, std::memory_order_release);
}

STDMETHODIMP CDeliveryTap::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
    *ppv = static_cast<IPin*>(this);
  } else if (IsEqualIID(riid, IID_IMemInputPin)) {
    *ppv = static_cast<IMemInputPin*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CDeliveryTap::AddRef() {
  return static_cast<ULONG>(references.fetch_add(1, std::memory_order_relaxed) + 1);
}

STDMETHODIMP_(ULONG) CDeliveryTap::Release() {
  const LONG left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CDeliveryTap::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  return peer->Connect(pReceivePin, pmt);
}

STDMETHODIMP CDeliveryTap::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  return peer->ReceiveConnection(pConnector, pmt);
}

STDMETHODIMP CDeliveryTap::Disconnect() { return peer->Disconnect(); }

STDMETHODIMP CDeliveryTap::ConnectedTo(IPin** pPin) { return peer->ConnectedTo(pPin); }

STDMETHODIMP CDeliveryTap::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  return peer->ConnectionMediaType(pmt);
}

STDMETHODIMP CDeliveryTap::QueryPinInfo(PIN_INFO* pInfo) { return peer->QueryPinInfo(pInfo); }

STDMETHODIMP CDeliveryTap::QueryDirection(PIN_DIRECTION* pPinDir) {
  return peer->QueryDirection(pPinDir);
}

STDMETHODIMP CDeliveryTap::QueryId(LPWSTR* Id) { return peer->QueryId(Id); }

STDMETHODIMP CDeliveryTap::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  return peer->QueryAccept(pmt);
}

STDMETHODIMP CDeliveryTap::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  return peer->EnumMediaTypes(ppEnum);
}

STDMETHODIMP CDeliveryTap::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  return peer->QueryInternalConnections(apPin, nPin);
}

STDMETHODIMP CDeliveryTap::EndOfStream() {
  const HRESULT hr = peer->EndOfStream();
  if (SUCCEEDED(hr)) endTaken.store(true, std::memory_order_relaxed);
  return hr;
}

STDMETHODIMP CDeliveryTap::BeginFlush() { return peer->BeginFlush(); }

STDMETHODIMP CDeliveryTap::EndFlush() { return peer->EndFlush(); }

STDMETHODIMP CDeliveryTap::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                      double dRate) {
  {
    // Noted before the peer hears of it: the samples that follow are of this segment.
    CAutoLock lock(&recordLock);
    ++segmentsPassed;
    sampleTaken.store(false, std::memory_order_relaxed);
    takenStop.store(0, std::memory_order_relaxed);
    endTaken.store(false, std::memory_order_relaxed);
  }
  return peer->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CDeliveryTap::GetAllocator(IMemAllocator** ppAllocator) {
  return input->GetAllocator(ppAllocator);
}

STDMETHODIMP CDeliveryTap::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  return input->NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CDeliveryTap::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  return input->GetAllocatorRequirements(pProps);
}

STDMETHODIMP CDeliveryTap::Receive(IMediaSample* pSample) {
  Delivering(&pSample, 1);
  const HRESULT hr = input->Receive(pSample);
  Delivered(&pSample, hr == S_OK ? 1 : 0);
  return hr;
}

STDMETHODIMP CDeliveryTap::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                           LONG* nSamplesProcessed) {
  if (pSamples == nullptr || nSamplesProcessed == nullptr || nSamples < 0) {
    return input->ReceiveMultiple(pSamples, nSamples, nSamplesProcessed);
  }
  Delivering(pSamples, nSamples);
  const HRESULT hr = input->ReceiveMultiple(pSamples, nSamples, nSamplesProcessed);
  LONG taken = hr == S_OK ? nSamples : *nSamplesProcessed;
  if (taken < 0) taken = 0;
  if (taken > nSamples) taken = nSamples;
  Delivered(pSamples, taken);
  return hr;
}

STDMETHODIMP CDeliveryTap::ReceiveCanBlock() { return input->ReceiveCanBlock(); }
