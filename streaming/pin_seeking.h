// CPinSeeking: the IMediaSeeking part that the reader's output pin carries. It keeps the
// stream's positions, duration and rate in media time and repositions through OnStartChanged.
#pragma once

#include <atomic>

#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/unknown.h"

class CPinSeeking : public IMediaSeeking, public CUnknown {
 public:
  // `outer` is the pin's IPin: QueryInterface, AddRef and Release on IMediaSeeking go there,
  // so references on this interface count on the pin. `seekingLock` belongs to the pin and
  // must outlive every call into this part; the constructor does not touch it. Construction
  // cannot fail, so `result` is left as it is.
  CPinSeeking(const char* name, LPUNKNOWN outer, HRESULT* result, CCritSec* seekingLock);
  ~CPinSeeking() override = default;

  DECLARE_IUNKNOWN

  // Answers IID_IMediaSeeking with this part, a reference added on the outer unknown.
  // Every other identifier gets E_NOINTERFACE: the part lives inside the pin, so handing out
  // an IUnknown with a count of its own would let a caller destroy part of the pin.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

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

  // Called by the filter for every pin at the end of a load, under its streaming lock. The
  // stop position becomes the duration too.
  void SetDuration(REFERENCE_TIME value);
  // The duration becomes `value` once the walk has measured it, from any thread. A stop that
  // stood at the duration (none was set) moves with it; one set before it stays.
  void ChangeDuration(REFERENCE_TIME value);

  // Unlocked access for the pin, the worker and the format readers. The pin reads
  // CurrentPosition, Duration and Rate on the worker thread for each new segment (it must
  // not take seekingLock there: a seek holds it while waiting for the worker to pause);
  // SeekSource and the pin's deactivation write CurrentPosition; OnStartChanged reads
  // StartPosition while SetPositions holds seekingLock.
  // The duration is published after the stop that moves with it: one who reads the duration
  // first and the stop then never sees a new duration beside a stop it has moved past.
  REFERENCE_TIME Duration() const { return duration.load(std::memory_order_acquire); }
  REFERENCE_TIME StartPosition() const { return startPosition.load(std::memory_order_relaxed); }
  // The stop last set, within [0, duration]; the duration while none was set.
  REFERENCE_TIME StopPosition() const { return stopPosition.load(std::memory_order_acquire); }
  double Rate() const { return rate.load(std::memory_order_relaxed); }
  REFERENCE_TIME CurrentPosition() const { return currentPosition.load(std::memory_order_relaxed); }
  void SetCurrentPosition(REFERENCE_TIME value) {
    currentPosition.store(value, std::memory_order_relaxed);
  }

 protected:
  // Called by SetPositions, still under seekingLock, after startPosition changed; its result
  // is the call's. The output pin overrides it to reposition the stream.
  virtual HRESULT OnStartChanged();
  // Called by SetPositions, under seekingLock, when stop positioning was asked for.
  virtual HRESULT OnStopChanged();
  // Called by SetRate after the rate was stored, with seekingLock released.
  virtual HRESULT OnRateChanged();

 private:
  // The positions, duration and rate are read on threads that do not hold seekingLock (the
  // worker, GetPositions) while a seek, a load or SetRate writes them. Relaxed atomics keep
  // those reads defined without adding a lock; the order between a seek and the worker's
  // next segment comes from the worker's command handshake.
  std::atomic<REFERENCE_TIME> duration;
  std::atomic<REFERENCE_TIME> startPosition;
  std::atomic<REFERENCE_TIME> stopPosition;
  std::atomic<double> rate;
  const DWORD capabilities;
  CCritSec* const seekingLock;
  const GUID timeFormat;
  std::atomic<REFERENCE_TIME> currentPosition;
};
