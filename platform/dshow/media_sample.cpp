// CMediaSample: per-sample state and the hand-back to the allocator on the last Release.
#include "platform/dshow/media_sample.h"

#include "platform/dshow/allocator.h"
#include "platform/dshow/media_type.h"

CMediaSample::CMediaSample(const char* /*name*/, CBaseAllocator* allocator, HRESULT* result,
                           BYTE* buffer, LONG length)
    : m_pNext(nullptr),
      m_pAllocator(allocator),
      m_cRef(0),
      m_dwFlags(0),
      m_pBuffer(buffer),
      m_cbBuffer(length < 0 ? 0 : length),
      m_lActual(length < 0 ? 0 : length),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(nullptr) {
  if (result == nullptr) return;
  if (allocator == nullptr) {
    *result = E_POINTER;
  } else if (length < 0) {
    *result = E_INVALIDARG;
  }
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CMediaSample::Release() { return ReleaseReferences(1); }

void CMediaSample::AddReferences(LONG count) { InterlockedExchangeAdd(&m_cRef, count); }

ULONG CMediaSample::ReleaseReferences(LONG count) {
  const LONG left = InterlockedExchangeAdd(&m_cRef, -count) - count;
  if (left == 0) {
    // The next user of this buffer must not inherit this one's times, flags or type.
    m_dwFlags = 0;
    // Written only when set, so that a sample without one leaves its type's line unchanged.
    if (m_pMediaType != nullptr) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = nullptr;
    }
    // From here on the allocator owns the sample: it may be handed out again on another thread
    // or destroyed, so nothing of it is touched after this call.
    if (m_pAllocator != nullptr) m_pAllocator->ReleaseBuffer(this);
  }
  return static_cast<ULONG>(left);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if (!HasFlag(kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (!HasFlag(kStopValid)) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr) {
    SetFlag(kTimeValid | kStopValid, FALSE);
    return S_OK;
  }
  m_Start = *pTimeStart;
  SetFlag(kTimeValid, TRUE);
  if (pTimeEnd != nullptr) {
    m_End = *pTimeEnd;
    SetFlag(kStopValid, TRUE);
  } else {
    SetFlag(kStopValid, FALSE);
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return HasFlag(kSyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  SetFlag(kSyncPoint, bIsSyncPoint);
  return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return HasFlag(kPreroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  SetFlag(kPreroll, bIsPreroll);
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  if (m_pMediaType == nullptr) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  AM_MEDIA_TYPE* copy = nullptr;
  if (pMediaType != nullptr) {
    copy = CreateMediaType(pMediaType);
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return HasFlag(kDiscontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  SetFlag(kDiscontinuity, bDiscontinuity);
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if (!HasFlag(kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    SetFlag(kMediaTimeValid, FALSE);
    return S_OK;
  }
  if (pTimeEnd == nullptr) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  SetFlag(kMediaTimeValid, TRUE);
  return S_OK;
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return E_INVALIDARG;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  m_lActual = length;
  return S_OK;
}

void CMediaSample::ResetForHandOut() { m_cRef = 1; }
