// The output pin's IMediaSeeking part: media time only, start repositioning through a hook,
// stop and rate stored for the pin's segments and the reader.
#include "streaming/pin_seeking.h"

#include <limits>

namespace {

constexpr DWORD kSeekingCapabilities =
    AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// A null format pointer names the current format, which is always media time.
bool IsMediaTime(const GUID* format) {
  return format == nullptr || IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME);
}

// Relative positioning is plain addition; at the ends of the 64-bit range it stops there
// instead of overflowing, so a huge forward step stays past the end of the stream.
REFERENCE_TIME AddPositions(REFERENCE_TIME base, REFERENCE_TIME offset) {
  constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
  if (offset > 0 && base > kMax - offset) return kMax;
  if (offset < 0 && base < kMin - offset) return kMin;
  return base + offset;
}

REFERENCE_TIME Clamp(REFERENCE_TIME value, REFERENCE_TIME low, REFERENCE_TIME high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

CPinSeeking::CPinSeeking(const char* name, LPUNKNOWN outer, HRESULT* result,
                         CCritSec* seekingLock)
    : CUnknown(name, outer, result),
      duration(0),
      startPosition(0),
      stopPosition(0),
      rate(1.0),
      capabilities(kSeekingCapabilities),
      seekingLock(seekingLock),
      timeFormat(TIME_FORMAT_MEDIA_TIME),
      currentPosition(0) {}

STDMETHODIMP CPinSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMediaSeeking)) {
    return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CPinSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  *pCapabilities = capabilities;
  return S_OK;
}

STDMETHODIMP CPinSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  return (*pCapabilities & ~capabilities) != 0 ? S_FALSE : S_OK;
}

// Positions are kept in media time only: no other format can be set or converted to.
STDMETHODIMP CPinSeeking::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CPinSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = timeFormat;
  return S_OK;
}

STDMETHODIMP CPinSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsEqualGUID(*pFormat, timeFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CPinSeeking::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

// The getters take no lock: a seek holds the lock while it flushes downstream, and a
// renderer asks for the stop position from inside the delivery that the flush waits for.
// The fields they read are atomic.
STDMETHODIMP CPinSeeking::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  // The conversion is a copy while the time format is media time; its result does not
  // change the answer.
  ConvertTimeFormat(pDuration, &TIME_FORMAT_MEDIA_TIME, Duration(), &timeFormat);
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  *pStop = StopPosition();
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  // A seek may ask for a start outside the stream; the source is never positioned there.
  *pCurrent = Clamp(CurrentPosition(), 0, Duration());
  return S_OK;
}

STDMETHODIMP CPinSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                            LONGLONG Source, const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  // Nothing here knows bytes or frames, so media time is the only conversion there is.
  if (!IsMediaTime(pTargetFormat) || !IsMediaTime(pSourceFormat)) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

STDMETHODIMP CPinSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                       DWORD dwStopFlags) {
  // Held for the whole call, hooks included, so a seek is complete before anyone reads a
  // locked position again.
  CAutoLock hold(seekingLock);
  HRESULT result = S_OK;

  // Every check comes before any change; the stop is checked first. Modifier bits without a
  // positioning have no meaning for either position. Beside one, ReturnTime writes the
  // position in force back through its own pointer once the seek is made; the others
  // (key frames, segments, no flush) ask for nothing this stream does differently.
  const DWORD stopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if (dwStopFlags != 0) {
    if (pStop == nullptr) return E_POINTER;
    if (stopBits == AM_SEEKING_NoPositioning) return E_INVALIDARG;
  }

  const DWORD currentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const bool startChanges = currentBits == AM_SEEKING_AbsolutePositioning ||
                            currentBits == AM_SEEKING_RelativePositioning;
  if (dwCurrentFlags != 0) {
    if (pCurrent == nullptr) return E_POINTER;
    // Incremental positioning has no meaning for the start.
    if (!startChanges) return E_INVALIDARG;
  }

  // A start outside the stream is handed on as it is; the format readers deal with it.
  if (currentBits == AM_SEEKING_AbsolutePositioning) {
    startPosition.store(*pCurrent, std::memory_order_relaxed);
  } else if (currentBits == AM_SEEKING_RelativePositioning) {
    startPosition.store(AddPositions(StartPosition(), *pCurrent), std::memory_order_relaxed);
  }

  // A relative stop counts from the stop before, an incremental one from the (new) start.
  // The stream ends at its duration whatever is asked, and no stop lies before its start.
  if (stopBits != 0) {
    REFERENCE_TIME stop = *pStop;
    if (stopBits == AM_SEEKING_RelativePositioning) stop = AddPositions(StopPosition(), *pStop);
    if (stopBits == AM_SEEKING_IncrementalPositioning) stop = AddPositions(StartPosition(), *pStop);
    stopPosition.store(Clamp(stop, 0, Duration()), std::memory_order_relaxed);
  }

  // The start's hook runs last, so its result wins.
  if (stopBits != 0) result = OnStopChanged();
  if (startChanges) result = OnStartChanged();

  // The times written back are those GetPositions reports from now on, a failed hook
  // included: a position is not rolled back when its hook fails.
  if ((dwCurrentFlags & AM_SEEKING_ReturnTime) != 0) *pCurrent = StartPosition();
  if ((dwStopFlags & AM_SEEKING_ReturnTime) != 0) *pStop = StopPosition();
  return result;
}

STDMETHODIMP CPinSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // The start last asked for, which stays when the pin goes inactive and the current
  // position returns to 0.
  if (pCurrent != nullptr) *pCurrent = StartPosition();
  if (pStop != nullptr) *pStop = StopPosition();
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  if (pLatest != nullptr) *pLatest = Duration();
  return S_OK;
}

// The rate only travels with the next segment. The stream cannot stand still or play
// backwards, so a rate of 0 or below (or not a number) is refused.
STDMETHODIMP CPinSeeking::SetRate(double dRate) {
  if (!(dRate > 0.0)) return E_INVALIDARG;
  {
    CAutoLock hold(seekingLock);
    rate.store(dRate, std::memory_order_relaxed);
  }
  return OnRateChanged();
}

STDMETHODIMP CPinSeeking::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  *pdRate = Rate();
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

void CPinSeeking::SetDuration(REFERENCE_TIME value) {
  duration.store(value, std::memory_order_relaxed);
  // A file is loaded before any seek: the stream runs to its end until a stop is set.
  stopPosition.store(value, std::memory_order_relaxed);
}

void CPinSeeking::ChangeDuration(REFERENCE_TIME value) {
  REFERENCE_TIME old = Duration();
  stopPosition.compare_exchange_strong(old, value, std::memory_order_acq_rel);
  duration.store(value, std::memory_order_release);
}

HRESULT CPinSeeking::OnStartChanged() { return S_OK; }

// SetPositions already holds the lock; taking it again here keeps the hook safe to call on
// its own as well.
HRESULT CPinSeeking::OnStopChanged() {
  CAutoLock hold(seekingLock);
  return S_OK;
}

HRESULT CPinSeeking::OnRateChanged() { return S_OK; }
