// The output pin's IMediaSeeking part: media time only, start repositioning through a hook,
// stop and rate stored for the pin's segments.
#include "streaming/pin_seeking.h"

#include <limits>

namespace {

constexpr DWORD kSeekingCapabilities =
    AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

bool IsKnownFormat(const GUID& format) {
  return IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME) || IsEqualGUID(format, TIME_FORMAT_BYTE) ||
         IsEqualGUID(format, TIME_FORMAT_FRAME);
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

}  // namespace

CPinSeeking::CPinSeeking(const char* name, LPUNKNOWN outer, HRESULT* result,
                         CCritSec* seekingLock)
    : CUnknown(name, outer, result),
      duration(0),
      startPosition(0),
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

STDMETHODIMP CPinSeeking::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return IsKnownFormat(*pFormat) ? S_OK : E_FAIL;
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

// Positions are only ever kept in media time, so that is the one format that can be chosen,
// although conversions from and to bytes and frames are answered.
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
  // A stop position is accepted but never kept: the stream always runs to its end.
  *pStop = Duration();
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  *pCurrent = CurrentPosition();
  return S_OK;
}

STDMETHODIMP CPinSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                            LONGLONG Source, const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  if (pTargetFormat == nullptr) return S_FALSE;
  if (pSourceFormat == nullptr) return S_FALSE;
  if (IsEqualGUID(*pTargetFormat, GUID_NULL)) return E_FAIL;
  if (IsEqualGUID(*pSourceFormat, GUID_NULL)) return E_FAIL;
  if (!IsKnownFormat(*pSourceFormat)) return E_FAIL;
  if (!IsKnownFormat(*pTargetFormat)) return E_FAIL;

  if (IsEqualGUID(*pTargetFormat, *pSourceFormat)) {
    *pTarget = Source;
    return S_OK;
  }

  // Different formats meet in bytes. The hooks' results are not looked at: a hook that
  // cannot convert leaves its result as it was.
  LONGLONG bytes = 0;
  if (IsEqualGUID(*pSourceFormat, TIME_FORMAT_BYTE)) {
    bytes = Source;
  } else if (IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME)) {
    ConvertMediaTimeToBytes(&bytes, Source);
  } else {
    ConvertFramesToBytes(&bytes, Source);
  }

  if (IsEqualGUID(*pTargetFormat, TIME_FORMAT_BYTE)) {
    *pTarget = bytes;
  } else if (IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME)) {
    ConvertBytesToMediaTime(pTarget, bytes);
  } else {
    ConvertBytesToFrames(pTarget, bytes);
  }
  return S_OK;
}

STDMETHODIMP CPinSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                       DWORD dwStopFlags) {
  // Held for the whole call, hooks included, so a seek is complete before anyone reads a
  // locked position again.
  CAutoLock hold(seekingLock);
  HRESULT result = S_OK;

  // Every check comes before any change; the stop is checked first.
  const DWORD stopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  if (dwStopFlags != 0) {
    if (pStop == nullptr) return E_POINTER;
    // No segment, key-frame, return-time or no-flush handling exists for the stop.
    if ((dwStopFlags & ~static_cast<DWORD>(AM_SEEKING_PositioningBitsMask)) != 0) {
      return E_INVALIDARG;
    }
  }

  const DWORD currentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const bool startChanges = currentBits == AM_SEEKING_AbsolutePositioning ||
                            currentBits == AM_SEEKING_RelativePositioning;
  if (dwCurrentFlags != 0) {
    if (pCurrent == nullptr) return E_POINTER;
    // Incremental positioning, or modifier bits without a positioning, have no meaning for
    // the start. Modifier bits beside a positioning are ignored.
    if (!startChanges) return E_INVALIDARG;
  }

  // A start outside the stream is handed on as it is; the format readers deal with it.
  if (currentBits == AM_SEEKING_AbsolutePositioning) {
    startPosition.store(*pCurrent, std::memory_order_relaxed);
  } else if (currentBits == AM_SEEKING_RelativePositioning) {
    startPosition.store(AddPositions(StartPosition(), *pCurrent), std::memory_order_relaxed);
  }

  // The stop value itself is not kept. The start's hook runs last, so its result wins.
  if (stopBits != 0) result = OnStopChanged();
  if (startChanges) result = OnStartChanged();
  return result;
}

STDMETHODIMP CPinSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // The start last asked for, which stays when the pin goes inactive and the current
  // position returns to 0.
  if (pCurrent != nullptr) *pCurrent = StartPosition();
  if (pStop != nullptr) *pStop = Duration();
  return S_OK;
}

STDMETHODIMP CPinSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  if (pLatest != nullptr) *pLatest = Duration();
  return S_OK;
}

// Any rate is stored, zero and negative ones too; it only travels with the next segment.
STDMETHODIMP CPinSeeking::SetRate(double dRate) {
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
}

HRESULT CPinSeeking::OnStartChanged() { return S_OK; }

// SetPositions already holds the lock; taking it again here keeps the hook safe to call on
// its own as well.
HRESULT CPinSeeking::OnStopChanged() {
  CAutoLock hold(seekingLock);
  return S_OK;
}

HRESULT CPinSeeking::OnRateChanged() { return S_OK; }

HRESULT CPinSeeking::ConvertMediaTimeToBytes(LONGLONG* /*bytes*/, LONGLONG /*mediaTime*/) {
  return S_OK;
}

HRESULT CPinSeeking::ConvertFramesToBytes(LONGLONG* /*bytes*/, LONGLONG /*frames*/) {
  return S_OK;
}

HRESULT CPinSeeking::ConvertBytesToMediaTime(LONGLONG* /*mediaTime*/, LONGLONG /*bytes*/) {
  return S_OK;
}

HRESULT CPinSeeking::ConvertBytesToFrames(LONGLONG* /*frames*/, LONGLONG /*bytes*/) {
  return S_OK;
}
