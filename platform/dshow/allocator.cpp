// CSampleList, CBaseAllocator and CMemAllocator.
#include "platform/dshow/allocator.h"

#include <cstdint>
#include <new>

// Hands out a fixed set of media samples and takes them back for reuse. Commit runs Alloc, which
// fills the free list; GetBuffer pops a sample or waits on the semaphore, and ReleaseBuffer
// returns it and wakes the waiters. Properties can change only while decommitted with every sample
// back. Decommit stops hand-out at once, but Free, and destruction after the last reference, wait
// for the samples still out. The list, the flags and the waiter count are shared under m_cs.
void CSampleList::Add(CMediaSample* sample) {
  sample->m_pNext = head_;
  head_ = sample;
  if (tail_ == nullptr) tail_ = sample;
  ++count_;
}

void CSampleList::AddTail(CMediaSample* sample) {
  sample->m_pNext = nullptr;
  if (tail_ == nullptr) {
    head_ = sample;
  } else {
    tail_->m_pNext = sample;
  }
  tail_ = sample;
  ++count_;
}

CMediaSample* CSampleList::RemoveHead() {
  CMediaSample* sample = head_;
  if (sample == nullptr) return nullptr;
  head_ = sample->m_pNext;
  if (head_ == nullptr) tail_ = nullptr;
  sample->m_pNext = nullptr;
  --count_;
  return sample;
}

bool CSampleList::Remove(CMediaSample* sample) {
  CMediaSample* previous = nullptr;
  // Walks the links rather than the samples, so unlinking the head needs no special case;
  // `previous` is kept only to move the tail back.
  for (CMediaSample** link = &head_; *link != nullptr; link = &(*link)->m_pNext) {
    if (*link == sample) {
      *link = sample->m_pNext;
      if (tail_ == sample) tail_ = previous;
      sample->m_pNext = nullptr;
      --count_;
      return true;
    }
    previous = *link;
  }
  return false;
}

CBaseAllocator::CBaseAllocator(const char* name, LPUNKNOWN outer, HRESULT* result, BOOL event,
                               BOOL /*enableReleaseCallback*/)
    : CUnknown(name, outer, result),
      m_bReturnToTail(FALSE),
      m_hSem(nullptr),
      m_lWaiting(0),
      m_lCount(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_lAllocated(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE),
      m_bReleasePending(FALSE) {
  if (event) {
    // Starts at zero, so a wait ends only after NotifySample has released the semaphore for a
    // registered waiter.
    m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (m_hSem == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
  }
}

CBaseAllocator::~CBaseAllocator() {
  if (m_hSem != nullptr) CloseHandle(m_hSem);
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemAllocator)) {
    return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBaseAllocator::NonDelegatingRelease() {
  LONG count = InterlockedDecrement(&m_cRef);
  // Reports at least 1 here, because 0 tells the caller that the last reference went.
  if (count != 0) return static_cast<ULONG>(count > 1 ? count : 1);
  {
    // The lock's scope ends before `delete this`, since the lock is a member of the object being
    // destroyed.
    CAutoLock lock(&m_cs);
    if (SamplesOutstanding()) {
      m_bReleasePending = TRUE;
      return 0;
    }
  }
  delete this;
  return 0;
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  const LONG align = pRequest->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
  // refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (SamplesOutstanding()) return VFW_E_BUFFERS_OUTSTANDING;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  pActual->cBuffers = m_lCount;
  pActual->cbBuffer = m_lSize;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  CAutoLock lock(&m_cs);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  CAutoLock lock(&m_cs);
  if (m_bCommitted) return S_OK;
  if (m_bDecommitInProgress) {
    // Free() has not run, so the memory is still set up: the samples that are out stay in use.
    m_bDecommitInProgress = FALSE;
  } else {
    // Runs with m_cs held, and CMemAllocator::Alloc takes it again, so the lock has to allow
    // re-entry by its own thread.
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
  }
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  CAutoLock lock(&m_cs);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  if (SamplesOutstanding()) {
    m_bDecommitInProgress = TRUE;
  } else {
    Free();
  }
  // Waiters wake, find the allocator decommitted and give up.
  NotifySample();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                       REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  for (;;) {
    {
      CAutoLock lock(&m_cs);
      // Tested on every pass, because a waiter may have been woken by Decommit rather than by a
      // returned sample.
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      sample = m_lFree.RemoveHead();
      if (sample != nullptr) break;
      if ((dwFlags & AM_GBF_NOWAIT) != 0 || m_hSem == nullptr) return VFW_E_TIMEOUT;
      SetWaiting();
    }
    // Each waiter registered above is matched by one semaphore release, so a buffer returned
    // between leaving the lock and this wait is not missed.
    WaitForSingleObject(m_hSem, INFINITE);
  }
  // No lock is needed: the sample is off the free list, so no other GetBuffer call can pick it.
  sample->ResetForHandOut();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  BOOL destroy = FALSE;
  {
    CAutoLock lock(&m_cs);
    if (m_bReturnToTail) {
      m_lFree.AddTail(static_cast<CMediaSample*>(pBuffer));
    } else {
      m_lFree.Add(static_cast<CMediaSample*>(pBuffer));
    }
    // Wakes all the waiters for one sample. With three waiting, one gets it and the other two find
    // the list empty, register again and go back to waiting.
    NotifySample();
    if (!SamplesOutstanding()) {
      if (m_bDecommitInProgress) {
        m_bDecommitInProgress = FALSE;
        Free();
      }
      // Only noted here; the deletion follows once the lock is released. It is set when the last
      // reference went before this sample came back.
      destroy = m_bReleasePending;
    }
  }
  if (destroy) delete this;
  return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  m_bChanged = FALSE;
  return S_OK;
}

void CBaseAllocator::NotifySample() {
  if (m_lWaiting != 0) {
    if (m_hSem != nullptr) ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
    // Those waiters have been paid for; keeping the count would release the semaphore for them a
    // second time.
    m_lWaiting = 0;
  }
}

CMemAllocator::CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* result)
    : CBaseAllocator(name, outer, result, TRUE, FALSE), m_pBuffer(nullptr) {}

// Free keeps the block across decommits, so it has to be released here. The base destructor could
// not do it, as it knows nothing of the block.
CMemAllocator::~CMemAllocator() { ReallyFree(); }

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES adjusted = *pRequest;
  const LONG align = adjusted.cbAlign;
  // Invalid values skip the rounding and reach the base unchanged, which then answers with the
  // right error.
  if (align > 0 && (align & (align - 1)) == 0 && adjusted.cbBuffer >= 0 && adjusted.cbPrefix >= 0) {
    const int64_t stride = int64_t{adjusted.cbBuffer} + adjusted.cbPrefix;
    // With cbBuffer 1000, cbPrefix 4 and cbAlign 16 the stride is 1004, padded to 1008, so
    // cbBuffer becomes 1004. The sums are 64-bit because they can pass the range of LONG.
    const int64_t padded = (stride + align - 1) / align * align;
    if (padded - adjusted.cbPrefix > INT32_MAX) return E_INVALIDARG;
    adjusted.cbBuffer = static_cast<LONG>(padded - adjusted.cbPrefix);
  }
  return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {
  CAutoLock lock(&m_cs);
  // Read before the base step, which clears the flag.
  const BOOL changed = m_bChanged;
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (m_pBuffer != nullptr && !changed) return S_OK;
  if (m_lFree.GetCount() < m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  const int64_t stride = int64_t{m_lSize} + m_lPrefix;
  if (m_lPrefix < 0 || stride % m_lAlignment != 0) return VFW_E_BADALIGN;

  ReallyFree();
  // One stride per buffer, plus the slack needed to align the first buffer's data.
  const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(m_lCount) +
                         static_cast<uint64_t>(m_lAlignment) - 1;
  if (bytes > static_cast<uint64_t>(PTRDIFF_MAX)) {
    m_bChanged = TRUE;
    return E_OUTOFMEMORY;
  }
  m_pBuffer = new (std::nothrow) BYTE[static_cast<size_t>(bytes)];
  if (m_pBuffer == nullptr) {
    m_bChanged = TRUE;
    return E_OUTOFMEMORY;
  }
  const auto alignMask = static_cast<uintptr_t>(m_lAlignment) - 1;
  // Aligns the data, not the prefix. A block at 0x1008 with prefix 4 and alignment 16 gives
  // 0x100C, rounded up to 0x1010; the prefix then starts at 0x100C, still inside the block.
  const uintptr_t firstData =
      (reinterpret_cast<uintptr_t>(m_pBuffer) + static_cast<uintptr_t>(m_lPrefix) + alignMask) &
      ~alignMask;
  BYTE* first = m_pBuffer + (firstData - reinterpret_cast<uintptr_t>(m_pBuffer));
  // Added from the top down, so that the lowest buffer ends up at the head of the list.
  for (LONG i = m_lCount - 1; i >= 0; --i) {
    HRESULT sampleResult = S_OK;
    auto* sample = new (std::nothrow)
        CMediaSample("CMemAllocator sample", this, &sampleResult, first + i * stride, m_lSize);
    if (sample == nullptr || FAILED(sampleResult)) {
      delete sample;
      // Also destroys the samples made in earlier passes, which are all on the free list by now.
      ReallyFree();
      m_bChanged = TRUE;
      return E_OUTOFMEMORY;
    }
    m_lFree.Add(sample);
    ++m_lAllocated;
  }
  return S_OK;
}

void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
  while (CMediaSample* sample = m_lFree.RemoveHead()) delete sample;
  m_lAllocated = 0;
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
}
