// CGatedSink: the framework's recording sink made fit for a real filter graph. Like any
// renderer it passes the graph's seeking calls upstream, and it can hold up delivery after a
// chosen number of samples, as a renderer waiting for a sample's presentation time does, so
// that a test can seek, pause or stop while frames are still on their way.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/graph/recording_sink.h"

class CGatedSink : public CRecordingSink, public IMediaSeeking {
 public:
  // `accepted` as for the recording sink: null takes every type.
  explicit CGatedSink(const AM_MEDIA_TYPE* accepted = nullptr);

  DECLARE_IUNKNOWN
  // IMediaSeeking; then the recording sink's interfaces.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The `count`-th sample from now on is recorded and then kept waiting in its Receive call,
  // with every later one behind it, until OpenGate, a flush or a stop lets it go.
  void CloseGateAfter(size_t count);
  void OpenGate();
  // Waits until a delivery is being kept at the gate; false when the time runs out.
  bool WaitAtGate(DWORD timeoutMs) const;
  // The next end of stream waits in its EndOfStream call until a flush begins, and then,
  // still inside that call, asks upstream for the stop position, as a renderer does when its
  // stream ends. This lines up a seek with a renderer that calls back at end of stream.
  void HoldEndOfStreamUntilFlush();
  // Waits until an end of stream is being held; false when the time runs out.
  bool WaitForHeldEndOfStream(DWORD timeoutMs) const;
  // What the stop position query inside the held end of stream answered, and the position;
  // E_PENDING before it was made.
  HRESULT HeldEndOfStreamQuery(LONGLONG* stop) const;

  // IMediaSeeking, answered by the output pin this sink is connected to.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 protected:
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override;
  void OnEndOfStream() override;
  void OnBeginFlush() override;
  void OnStop() override;

 private:
  // The connected output pin's IMediaSeeking, with a reference; E_NOTIMPL when there is none.
  HRESULT Upstream(IMediaSeeking** seeking);
  // Called from a hook, whose caller holds m_dataLock: waits until `done` holds, letting the
  // lock go meanwhile, and returns with it held again.
  void WaitInHook(const std::function<bool()>& done);

  static constexpr size_t kOpen = static_cast<size_t>(-1);
  // Under m_dataLock: samples still to pass before the gate closes (kOpen: never), and
  // whether a delivery is waiting at it.
  size_t m_untilClosed;
  bool m_waiting;
  // Under m_dataLock: the end-of-stream hold and its progress.
  enum class EndOfStreamHold { None, Armed, Holding, Released };
  EndOfStreamHold m_endOfStreamHold;
  HRESULT m_heldQuery;
  LONGLONG m_heldStop;
};
