// CMediaSample: an IMediaSample over a buffer it does not own. Its last Release hands it back
// to the allocator that made it, which decides whether it is reused or destroyed.
#pragma once

#include "platform/dshow/interfaces.h"

class CBaseAllocator;

// A cache line of its own: a sample is written by the thread that hands it out and then by
// the thread that releases it, frame after frame, and what one frame's user writes must not
// sit on the line of another sample in use elsewhere. The fields every use touches come first,
// within the first line.
class alignas(64) CMediaSample : public IMediaSample {
 public:
  // A null allocator is refused with E_POINTER through `result` (a failure is the only thing
  // written there). The sample starts with no references: the allocator hands it out.
  CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* result,
               BYTE* buffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  // IUnknown, with a reference count of its own. When the count reaches 0 the per-use state
  // (flags, times, media times, media type) is cleared, the buffer and its actual length are
  // kept, and the sample goes to its allocator's ReleaseBuffer.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMediaSample.
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  // VFW_E_SAMPLE_TIME_NOT_SET without a time; VFW_S_NO_STOP_TIME (end = start + 1) when only
  // the start was set.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // A null start clears the time; a null end sets the start alone.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  // VFW_E_BUFFER_OVERFLOW for a length outside [0, size].
  STDMETHODIMP SetActualDataLength(LONG length) override;
  // S_FALSE and null when no type is attached; otherwise a CreateMediaType copy.
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  // Attaches a copy; null detaches. E_OUTOFMEMORY keeps the previous type.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  // VFW_E_MEDIA_TIME_NOT_SET without media times.
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // A null start clears the media times; otherwise both are needed (E_POINTER).
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Points the sample at another buffer: size and actual length both become `length`.
  // E_INVALIDARG for a negative length.
  HRESULT SetPointer(BYTE* buffer, LONG length);

  // The one hand-out step for allocators, including derived ones that replace GetBuffer:
  // the sample leaves the free list with one reference, the caller's. The sample is the
  // caller's alone at that point, so this is a plain store, not a locked operation.
  void ResetForHandOut();

  // For an allocator that counts many users of one buffer in bulk: adds `count` references,
  // or drops `count` at once, the last of them taking Release's path. `count` is positive,
  // and never more than the references held.
  void AddReferences(LONG count);
  ULONG ReleaseReferences(LONG count);

  // Link used by the allocator's free list (CSampleList) while the sample is free.
  CMediaSample* m_pNext;

 protected:
  enum Flag : DWORD {
    kSyncPoint = 0x1,
    kPreroll = 0x2,
    kDiscontinuity = 0x4,
    kTimeValid = 0x8,
    kStopValid = 0x10,
    kMediaTimeValid = 0x20,
  };
  BOOL HasFlag(DWORD flag) const { return (m_dwFlags & flag) != 0; }
  void SetFlag(DWORD flag, BOOL on) { m_dwFlags = on ? (m_dwFlags | flag) : (m_dwFlags & ~flag); }

  CBaseAllocator* m_pAllocator;
  volatile LONG m_cRef;
  DWORD m_dwFlags;
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual;
  REFERENCE_TIME m_Start;
  REFERENCE_TIME m_End;
  LONGLONG m_MediaStart;
  LONGLONG m_MediaEnd;
  AM_MEDIA_TYPE* m_pMediaType;
};
