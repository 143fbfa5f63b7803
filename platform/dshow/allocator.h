// The framework's allocators: CBaseAllocator keeps the agreed properties, the free list, the
// committed state and the waiters for a free buffer; CMemAllocator adds one block of memory cut
// into count buffers, with one CMediaSample per buffer.
#pragma once

#include "platform/dshow/interfaces.h"
#include "platform/dshow/lock.h"
#include "platform/dshow/media_sample.h"
#include "platform/dshow/unknown.h"

// An intrusive singly linked list of samples, linked through CMediaSample::m_pNext. Add puts a
// sample at the head, so the most recently returned buffer is reused first; AddTail puts it at
// the end, for an owner that reuses its buffers in the order they come back.
class CSampleList {
 public:
  CSampleList() = default;
  CSampleList(const CSampleList&) = delete;
  CSampleList& operator=(const CSampleList&) = delete;

  CMediaSample* Head() const { return head_; }
  static CMediaSample* Next(CMediaSample* sample) { return sample->m_pNext; }
  void Add(CMediaSample* sample);
  void AddTail(CMediaSample* sample);
  // Null when the list is empty.
  CMediaSample* RemoveHead();
  // False when the sample is not on the list.
  bool Remove(CMediaSample* sample);
  int GetCount() const { return count_; }

 private:
  CMediaSample* head_ = nullptr;
  CMediaSample* tail_ = nullptr;
  int count_ = 0;
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  // With `event` the free-buffer semaphore m_hSem is made (E_OUTOFMEMORY through `result` when
  // it cannot be); without it m_hSem is null and the default GetBuffer cannot wait.
  // `enableReleaseCallback` is accepted for the published constructor's shape; this framework
  // offers no release-callback interface, so it changes nothing.
  CBaseAllocator(const char* name, LPUNKNOWN outer, HRESULT* result, BOOL event = TRUE,
                 BOOL enableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN

  // IID_IMemAllocator, then CUnknown's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // When the last reference goes while samples are still out, destruction waits until the
  // last of them comes back through ReleaseBuffer, so a late Release never reaches freed memory.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // E_POINTER for a null argument; VFW_E_BADALIGN unless cbAlign is a power of two;
  // E_INVALIDARG for a negative count, size or prefix; VFW_E_ALREADY_COMMITTED while committed;
  // VFW_E_BUFFERS_OUTSTANDING while any sample is out. Stores the request, reports it in
  // `pActual` and marks the properties changed.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  // S_OK if already committed. A decommit still waiting for samples is simply cancelled (the
  // memory was never released); otherwise Alloc() runs, and on failure the allocator stays
  // decommitted and its result is returned.
  STDMETHODIMP Commit() override;
  // Stops hand-out and wakes every thread waiting in GetBuffer. Free() runs at once when every
  // sample is on the free list, else when the last one comes back.
  STDMETHODIMP Decommit() override;
  // Waits for any free sample and hands it out with one reference. VFW_E_NOT_COMMITTED when not
  // committed or decommitted while waiting; VFW_E_TIMEOUT with AM_GBF_NOWAIT (or without a
  // semaphore) when none is free. The times are ignored.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  // Called by a CMediaSample of this allocator on its last Release: back on the free list,
  // waiters woken, a pending decommit completed.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 protected:
  // The allocation step run by Commit. The base only checks that count, size and alignment are
  // positive (VFW_E_SIZENOTSET otherwise) and clears m_bChanged. Called with m_cs held.
  virtual HRESULT Alloc();
  // The memory-release step, run with m_cs held when a decommit completes: uncommitted and
  // every sample back on the free list.
  virtual void Free() = 0;

  // Wakes every registered waiter (the semaphore is released once per waiter). Needs m_cs.
  void NotifySample();
  // Registers the calling thread as one more waiter for m_hSem. Needs m_cs.
  void SetWaiting() { m_lWaiting++; }

  CCritSec m_cs;
  CSampleList m_lFree;
  // ReleaseBuffer puts a returned sample at the end of the free list rather than at its head;
  // for an allocator that hands its buffers out in a fixed order, so that the one it wants
  // next is found at the head. Off unless a derived allocator sets it.
  BOOL m_bReturnToTail;
  HANDLE m_hSem;
  LONG m_lWaiting;
  LONG m_lCount;
  LONG m_lSize;
  LONG m_lAlignment;
  LONG m_lPrefix;
  // Samples this allocator made; m_lAllocated - m_lFree.GetCount() are out.
  LONG m_lAllocated;
  BOOL m_bChanged;
  BOOL m_bCommitted;
  BOOL m_bDecommitInProgress;

 private:
  BOOL SamplesOutstanding() const { return m_lFree.GetCount() < m_lAllocated; }

  // The last reference went while samples were out.
  BOOL m_bReleasePending;
};

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const char* name, LPUNKNOWN outer, HRESULT* result);
  ~CMemAllocator() override;

  // As the base, with cbBuffer rounded up so that cbBuffer + cbPrefix is a multiple of cbAlign:
  // buffers then lie back to back, one stride of cbBuffer + cbPrefix apart.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  // Keeps the block and samples when nothing changed since the previous allocation; otherwise
  // replaces them with one block of m_lCount buffers (each m_lSize bytes after m_lPrefix bytes
  // of prefix, data aligned to m_lAlignment) and one sample per buffer on the free list, the
  // lowest buffer at the head. E_OUTOFMEMORY leaves no block.
  HRESULT Alloc() override;
  // Nothing: the block stays until destruction, so a later commit reuses it.
  void Free() override;
  // Destroys the samples on the free list and the block.
  void ReallyFree();

  // The block as allocated (the first buffer's prefix starts at or after it).
  BYTE* m_pBuffer;
};
