// The shared renderer base of the graph's sinks.
#include "platform/graph/sink_filter.h"

#include <chrono>
#include <new>

#include "platform/dshow/media_type.h"

// Gives sinks a renderer with one input pin, whose calls become hooks that derived classes
// override. A sample first waits in WaitToRender without the data lock, then is checked and passed
// to OnSample under it, and m_changed is notified once the lock is free. m_filterLock guards state
// changes and m_dataLock the data of the hooks; where both are needed, m_filterLock is taken
// first. End of stream is remembered until the filter runs, and only then is EC_COMPLETE sent.
CSinkInputPin::CSinkInputPin(CSinkFilter* filter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("CSinkInputPin", filter, lock, result, WSTR("In")), m_pSinkFilter(filter) {}

HRESULT CSinkInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // S_FALSE is a success code, so a caller has to compare with S_OK to see a refusal.
  return m_pSinkFilter->Accepts(mt) ? S_OK : S_FALSE;
}

HRESULT CSinkInputPin::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position < 0) return E_INVALIDARG;
  // At most one type is offered, at position 0; a sink that accepts everything has none to prefer.
  if (position > 0 || m_pSinkFilter->m_acceptAny) return VFW_S_NO_MORE_ITEMS;
  HRESULT hr = CopyMediaType(mt, &m_pSinkFilter->m_accepted);
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CSinkInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> lock(m_pSinkFilter->m_dataLock);
    m_pSinkFilter->OnNotifyAllocator(bReadOnly);
  }
  return hr;
}

HRESULT CSinkInputPin::CheckReceive(IMediaSample* sample) {
  // Called with m_dataLock held. This covers the gap in Stop where the lock is free but the base
  // has not finished stopping.
  if (m_pSinkFilter->m_stopping) return VFW_E_WRONG_STATE;
  return CBaseInputPin::Receive(sample);
}

// The state is checked under the data lock that Stop and BeginFlush take too, so that a sample
// is either refused or recorded before they run: none is kept after the sink let go of all.
STDMETHODIMP CSinkInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = S_OK;
  // Waits without m_dataLock, which WaitToRender takes itself and which a flush or stop needs to
  // end the wait. The state can change meanwhile, so CheckReceive comes after it. A null sample
  // skips the wait and is left to CheckReceive.
  if (pSample != nullptr) m_pSinkFilter->WaitToRender(pSample);
  {
    std::lock_guard<std::mutex> lock(m_pSinkFilter->m_dataLock);
    hr = CheckReceive(pSample);
    if (hr != S_OK) return hr;
    hr = m_pSinkFilter->OnSample(pSample, 0, 1);
  }
  m_pSinkFilter->m_changed.notify_all();
  return hr;
}

STDMETHODIMP CSinkInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) {
  if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  // Without pacing the whole call is recorded under one lock, so no flush, stop or other delivery
  // gets in between its samples.
  if (!m_pSinkFilter->Paced()) {
    std::lock_guard<std::mutex> lock(m_pSinkFilter->m_dataLock);
    for (LONG i = 0; i < nSamples && hr == S_OK; ++i) {
      hr = CheckReceive(pSamples[i]);
      if (hr == S_OK) hr = m_pSinkFilter->OnSample(pSamples[i], i, nSamples);
      if (hr == S_OK) ++*nSamplesProcessed;
    }
  }
  // Does the work for a paced sink only. After the unpaced loop, either 3 of 3 samples are
  // processed and i starts at 3, or hr is no longer S_OK; both end this loop at once.
  for (LONG i = *nSamplesProcessed; i < nSamples && hr == S_OK; ++i) {
    if (pSamples[i] != nullptr) m_pSinkFilter->WaitToRender(pSamples[i]);
    {
      std::lock_guard<std::mutex> lock(m_pSinkFilter->m_dataLock);
      hr = CheckReceive(pSamples[i]);
      if (hr == S_OK) hr = m_pSinkFilter->OnSample(pSamples[i], i, nSamples);
    }
    // Leaves before the count goes up, so nSamplesProcessed covers only recorded samples.
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
    // A paced sink takes its time over a call: whoever waits hears of each sample.
    m_pSinkFilter->m_changed.notify_all();
  }
  m_pSinkFilter->m_changed.notify_all();
  return hr;
}

STDMETHODIMP CSinkInputPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  // An end of stream that the base does not answer with S_OK is neither recorded nor counted.
  if (hr != S_OK) return hr;
  m_pSinkFilter->EndOfStreamArrived();
  return S_OK;
}

STDMETHODIMP CSinkInputPin::BeginFlush() {
  // The base goes first so that the pin is already flushing when FlushStarted wakes a waiting
  // delivery; its sample is then refused instead of recorded after the flush.
  HRESULT hr = CBaseInputPin::BeginFlush();
  m_pSinkFilter->FlushStarted();
  return hr;
}

STDMETHODIMP CSinkInputPin::EndFlush() {
  HRESULT hr = CBaseInputPin::EndFlush();
  {
    std::lock_guard<std::mutex> lock(m_pSinkFilter->m_dataLock);
    m_pSinkFilter->OnEndFlush();
  }
  m_pSinkFilter->m_changed.notify_all();
  return hr;
}

STDMETHODIMP CSinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                       double dRate) {
  HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
  {
    std::lock_guard<std::mutex> lock(m_pSinkFilter->m_dataLock);
    m_pSinkFilter->OnNewSegment(tStart, tStop, dRate);
  }
  m_pSinkFilter->m_changed.notify_all();
  return hr;
}

CSinkFilter::CSinkFilter(const char* name, const AM_MEDIA_TYPE* accepted, HRESULT* result)
    : CBaseFilter(name, nullptr, &m_filterLock, GUID_NULL),
      m_accepted{},
      m_acceptAny(accepted == nullptr),
      m_pPin(nullptr),
      m_endOfStream(false),
      m_completeSent(false),
      m_stopping(false),
      m_endOfStreamCount(0) {
  HRESULT hr = S_OK;
  if (accepted != nullptr) hr = CopyMediaType(&m_accepted, accepted);
  if (SUCCEEDED(hr)) {
    m_pPin = new (std::nothrow) CSinkInputPin(this, &m_filterLock, &hr);
    if (m_pPin == nullptr) hr = E_OUTOFMEMORY;
  }
  // Written only on failure, so the caller must set it to a success code beforehand.
  if (FAILED(hr) && result != nullptr) *result = hr;
}

CSinkFilter::~CSinkFilter() {
  delete m_pPin;
  FreeMediaType(m_accepted);
}

STDMETHODIMP CSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CSinkFilter::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

IPin* CSinkFilter::InputPin() { return m_pPin; }

// A filter graph uses this flag to tell which filters must send EC_COMPLETE before playback counts
// as complete.
STDMETHODIMP_(ULONG) CSinkFilter::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

bool CSinkFilter::Accepts(const AM_MEDIA_TYPE* mt) const {
  if (m_acceptAny) return true;
  auto fits = [](REFGUID wanted, REFGUID offered) {
    // GUID_NULL in the wanted type matches anything: a video major type with a GUID_NULL subtype
    // takes every video subtype. The format block itself is not compared.
    return IsEqualGUID(wanted, GUID_NULL) || IsEqualGUID(wanted, offered);
  };
  return fits(m_accepted.majortype, mt->majortype) && fits(m_accepted.subtype, mt->subtype) &&
         fits(m_accepted.formattype, mt->formattype);
}

STDMETHODIMP CSinkFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> data(m_dataLock);
  // An end of stream that came while paused sent no event; now that the base has set the running
  // state, it is sent.
  SignalCompleteIfEnded();
  return hr;
}

STDMETHODIMP CSinkFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  {
    std::lock_guard<std::mutex> data(m_dataLock);
    // From here on new samples are refused, while the data lock stays free during the base's Stop.
    m_stopping = true;
  }
  HRESULT hr = CBaseFilter::Stop();
  {
    std::lock_guard<std::mutex> data(m_dataLock);
    m_stopping = false;
    // The next run can end and complete again, while m_endOfStreamCount goes on counting.
    m_endOfStream = false;
    m_completeSent = false;
    // Runs after the base has stopped, so samples are refused by state from here on and none can
    // be held after the hook lets go of them.
    OnStop();
  }
  // Wakes a delivery in WaitToRender, which rechecks what OnStop changed.
  m_changed.notify_all();
  return hr;
}

void CSinkFilter::EndOfStreamArrived() {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_endOfStream = true;
    ++m_endOfStreamCount;
    OnEndOfStream();
    SignalCompleteIfEnded();
  }
  m_changed.notify_all();
}

void CSinkFilter::FlushStarted() {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    // A flush cancels the end of stream; the stream ends again after it.
    m_endOfStream = false;
    // Cleared with the end of stream, or the one that follows the flush would send no EC_COMPLETE.
    m_completeSent = false;
    OnBeginFlush();
  }
  m_changed.notify_all();
}

void CSinkFilter::SignalCompleteIfEnded() {
  // Called under m_dataLock from both Run and EndOfStreamArrived, so whichever comes second sends
  // the event. m_completeSent keeps a pause and another Run from sending it twice.
  if (!m_endOfStream || m_completeSent || m_State != State_Running) return;
  m_completeSent = true;
  // The data lock is still held, so a receiver must not call back on this thread into a method
  // that takes it.
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// The condition is evaluated with m_dataLock held, so it must read the fields directly and not
// call a getter that locks.
bool CSinkFilter::WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_dataLock);
  if (timeoutMs == INFINITE) {
    m_changed.wait(lock, done);
    return true;
  }
  // Answers the condition's value when the time runs out, so a timeout of 0 is a plain check.
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

LONG CSinkFilter::EndOfStreamCount() const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  return m_endOfStreamCount;
}

bool CSinkFilter::WaitForEndOfStream(DWORD timeoutMs, LONG count) const {
  // Counts since construction, across flushes and stops: to wait for the end after a seek, pass
  // the earlier count plus 1.
  return WaitUntil([&] { return m_endOfStreamCount >= count; }, timeoutMs);
}
