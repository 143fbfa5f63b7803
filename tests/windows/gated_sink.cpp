// The recording sink with a gate and seeking passed upstream.
#include "tests/windows/gated_sink.h"

#include <mutex>

#include "tests/windows/com_holder.h"

// Records what arrives like its base class, but can hold the delivering thread inside a hook until
// a test, a flush or a stop lets it go. The test sets the gate or the end-of-stream hold, waits
// until a delivery is caught, and then acts on the graph. The hooks and the test share their state
// under m_dataLock and signal changes through m_changed. Seeking calls take a separate path: each
// is passed to the output pin connected upstream.
CGatedSink::CGatedSink(const AM_MEDIA_TYPE* accepted)
    : CRecordingSink(accepted),
      m_untilClosed(kOpen),
      m_waiting(false),
      m_endOfStreamHold(EndOfStreamHold::None),
      m_heldQuery(E_PENDING),
      m_heldStop(0) {}

STDMETHODIMP CGatedSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // Only this interface is added here; the base class answers for the rest.
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  return CRecordingSink::NonDelegatingQueryInterface(riid, ppv);
}

void CGatedSink::CloseGateAfter(size_t count) {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_untilClosed = count;
}

void CGatedSink::OpenGate() {
  {
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_untilClosed = kOpen;
  }
  // Wakes the delivery in WaitInHook, after the lock is dropped so that the woken thread can take
  // it at once.
  m_changed.notify_all();
}

bool CGatedSink::WaitAtGate(DWORD timeoutMs) const {
  return WaitUntil([this] { return m_waiting; }, timeoutMs);
}

void CGatedSink::HoldEndOfStreamUntilFlush() {
  std::lock_guard<std::mutex> lock(m_dataLock);
  m_endOfStreamHold = EndOfStreamHold::Armed;
  // Clears the answer of an earlier hold, so that E_PENDING again means the query has not been
  // made.
  m_heldQuery = E_PENDING;
}

bool CGatedSink::WaitForHeldEndOfStream(DWORD timeoutMs) const {
  return WaitUntil([this] { return m_endOfStreamHold == EndOfStreamHold::Holding; }, timeoutMs);
}

// Both values are read under one lock and so belong to the same query. While the result is
// E_PENDING, the position means nothing.
HRESULT CGatedSink::HeldEndOfStreamQuery(LONGLONG* stop) const {
  std::lock_guard<std::mutex> lock(m_dataLock);
  *stop = m_heldStop;
  return m_heldQuery;
}

void CGatedSink::WaitInHook(const std::function<bool()>& done) {
  // Flushes, stops and the test's own look at the records get through while this waits.
  std::unique_lock<std::mutex> held(m_dataLock, std::adopt_lock);
  // Tells a test waiting for the gate or the hold that the state set just before this call is now
  // in place.
  m_changed.notify_all();
  m_changed.wait(held, done);
  // Gives up ownership without unlocking, since the hook's caller took the lock and will release
  // it itself.
  held.release();
}

// Records the sample before looking at the gate, so the sample that waits is already visible to
// the test. After CloseGateAfter(5) the count falls from 5 to 0 over five samples, and the fifth
// is the one held.
HRESULT CGatedSink::OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) {
  const HRESULT hr = CRecordingSink::OnSample(sample, indexInCall, callSize);
  if (m_untilClosed == kOpen) return hr;
  if (m_untilClosed > 0) --m_untilClosed;
  if (m_untilClosed > 0) return hr;
  m_waiting = true;
  // Waits for kOpen itself, which OpenGate, a flush or a stop sets; later samples then pass until
  // the gate is set again.
  WaitInHook([this] { return m_untilClosed == kOpen; });
  m_waiting = false;
  return hr;
}

// The hold goes from Armed to Holding to Released and works once: a later end of stream finds it
// Released and passes straight through until it is armed again.
void CGatedSink::OnEndOfStream() {
  CRecordingSink::OnEndOfStream();
  if (m_endOfStreamHold != EndOfStreamHold::Armed) return;
  m_endOfStreamHold = EndOfStreamHold::Holding;
  WaitInHook([this] { return m_endOfStreamHold == EndOfStreamHold::Released; });
  // The query goes upstream without the sink's own lock, as it would from a renderer.
  m_dataLock.unlock();
  // Gives the position a defined value if the query fails without writing one.
  LONGLONG stop = 0;
  const HRESULT hr = GetStopPosition(&stop);
  // The lock must be held again before the results are stored, and the hook's caller expects it on
  // return.
  m_dataLock.lock();
  m_heldQuery = hr;
  m_heldStop = stop;
  m_changed.notify_all();
}

void CGatedSink::OnBeginFlush() {
  CRecordingSink::OnBeginFlush();
  // The caller wakes the waiting delivery or end of stream.
  m_untilClosed = kOpen;
  // Only a hold in progress is let go. An Armed one survives the flush and catches the next end of
  // stream.
  if (m_endOfStreamHold == EndOfStreamHold::Holding) m_endOfStreamHold = EndOfStreamHold::Released;
}

void CGatedSink::OnStop() {
  CRecordingSink::OnStop();
  // The caller wakes the waiting delivery or end of stream.
  m_untilClosed = kOpen;
  // A hold ended by a stop also goes on to make its stop position query.
  if (m_endOfStreamHold == EndOfStreamHold::Holding) m_endOfStreamHold = EndOfStreamHold::Released;
}

// An unconnected pin and a peer without the interface give the same E_NOTIMPL. The peer's
// reference ends with this call, while the one on seeking passes to the caller.
HRESULT CGatedSink::Upstream(IMediaSeeking** seeking) {
  *seeking = nullptr;
  Com<IPin> peer;
  if (InputPin()->ConnectedTo(peer.Out()) != S_OK || !peer) return E_NOTIMPL;
  return SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking)))
             ? S_OK
             : E_NOTIMPL;
}

// Declares locals and ends in a return, so it has to be the whole body of a method. The reference
// in upstream is released after the forwarded call has returned.
#define NORVANE_FORWARD_SEEKING(call)             \
  Com<IMediaSeeking> upstream;                    \
  const HRESULT found = Upstream(upstream.Out()); \
  return FAILED(found) ? found : upstream->call

STDMETHODIMP CGatedSink::GetCapabilities(DWORD* pCapabilities) {
  NORVANE_FORWARD_SEEKING(GetCapabilities(pCapabilities));
}
STDMETHODIMP CGatedSink::CheckCapabilities(DWORD* pCapabilities) {
  NORVANE_FORWARD_SEEKING(CheckCapabilities(pCapabilities));
}
STDMETHODIMP CGatedSink::IsFormatSupported(const GUID* pFormat) {
  NORVANE_FORWARD_SEEKING(IsFormatSupported(pFormat));
}
STDMETHODIMP CGatedSink::QueryPreferredFormat(GUID* pFormat) {
  NORVANE_FORWARD_SEEKING(QueryPreferredFormat(pFormat));
}
STDMETHODIMP CGatedSink::GetTimeFormat(GUID* pFormat) {
  NORVANE_FORWARD_SEEKING(GetTimeFormat(pFormat));
}
STDMETHODIMP CGatedSink::IsUsingTimeFormat(const GUID* pFormat) {
  NORVANE_FORWARD_SEEKING(IsUsingTimeFormat(pFormat));
}
STDMETHODIMP CGatedSink::SetTimeFormat(const GUID* pFormat) {
  NORVANE_FORWARD_SEEKING(SetTimeFormat(pFormat));
}
STDMETHODIMP CGatedSink::GetDuration(LONGLONG* pDuration) {
  NORVANE_FORWARD_SEEKING(GetDuration(pDuration));
}
// Also called by OnEndOfStream, which lets go of m_dataLock first.
STDMETHODIMP CGatedSink::GetStopPosition(LONGLONG* pStop) {
  NORVANE_FORWARD_SEEKING(GetStopPosition(pStop));
}
STDMETHODIMP CGatedSink::GetCurrentPosition(LONGLONG* pCurrent) {
  NORVANE_FORWARD_SEEKING(GetCurrentPosition(pCurrent));
}
STDMETHODIMP CGatedSink::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                           LONGLONG Source, const GUID* pSourceFormat) {
  NORVANE_FORWARD_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
// Takes no m_dataLock here, so a flush that upstream sends down in answer to the seek can still
// enter the sink's hooks.
STDMETHODIMP CGatedSink::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                      DWORD dwStopFlags) {
  NORVANE_FORWARD_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CGatedSink::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  NORVANE_FORWARD_SEEKING(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CGatedSink::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  NORVANE_FORWARD_SEEKING(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CGatedSink::SetRate(double dRate) { NORVANE_FORWARD_SEEKING(SetRate(dRate)); }
STDMETHODIMP CGatedSink::GetRate(double* pdRate) { NORVANE_FORWARD_SEEKING(GetRate(pdRate)); }
STDMETHODIMP CGatedSink::GetPreroll(LONGLONG* pllPreroll) {
  NORVANE_FORWARD_SEEKING(GetPreroll(pllPreroll));
}
