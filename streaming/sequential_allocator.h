// CSequentialAllocator: the reader's own allocator. One block cut into equal regions that are
// handed out strictly in address order, and one contiguous window over the regions taken, into
// which frames are read and from whose front the delivered bytes are consumed.
#pragma once

#include <atomic>
#include <memory>

#include "platform/dshow/allocator.h"

class CSequentialAllocator : public CMemAllocator {
 public:
  // Named "CSequential Allocator", with no outer unknown; a failure of the framework allocator's
  // construction is reported through `result`.
  explicit CSequentialAllocator(HRESULT* result);
  ~CSequentialAllocator() override;

  // Hands out the region at the hand-out cursor, and only that one: while it is still
  // referenced the call waits, even when other regions are free, and looks again each time
  // a region comes back. The times and flags are ignored (AM_GBF_NOWAIT too). S_OK with the
  // region's sample holding one reference; VFW_E_NOT_COMMITTED with a null sample when not
  // committed or decommitted while waiting; VFW_E_TIMEOUT with a null sample when the wake
  // event is signalled while it would wait.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  // A manual-reset event that ends a GetBuffer wait early (the streaming worker's pending
  // request: a pause or an exit must not wait for downstream to give a region back). Null,
  // the default, for none. Tail moves inside Consume always wait for their regions.
  void SetWakeEvent(HANDLE event);

  // The window operations below take no lock: they run on the streaming thread, or on a
  // control thread while that thread is paused or stopped.

  // Adds a region just obtained from GetBuffer to the end of the window and takes the window
  // hold on it (one reference), unless its actual length is 0.
  void AppendBuffer(IMediaSample* sample);
  // Extends a window that ends at the hand-out cursor by up to `most` regions that are free
  // now, taken in address order as GetBuffer would take them but without waiting, as long as
  // the window stays within `windowBytes`: it stops at the first region still held and at the
  // end of the block, which a window never passes. Each region appended keeps its one
  // reference as the window hold. Answers how many were appended: 0 when not committed or
  // when the window does not end at the cursor.
  LONG AppendFreeRegions(LONG most, LONG windowBytes);
  // The first byte of the window; its length goes to `length` (when not null).
  BYTE* GetWindow(LONG* length);
  // Removes `count` bytes from the front of the window and releases the window hold of every
  // region left behind. When the window then reaches the end of the block its tail is moved to
  // the front. E_INVALIDARG (nothing changed) for a count outside [0, window length]; the
  // failure of a tail move otherwise. A tail move of k regions needs 2k regions in the block.
  HRESULT Consume(LONG count);
  // Consumes the whole window.
  HRESULT DiscardWindow();
  // The sample that owns the region containing `address`; null outside the block or before the
  // first allocation.
  CMediaSample* RegionSampleOf(BYTE* address);

  // Read-only views for tests and diagnostics. The window's two are the streaming thread's
  // fields and are read without a lock; the others take the allocator's lock.
  BYTE* WindowStart() const { return windowStart; }
  LONG WindowLength() const { return windowLength; }
  BYTE* HandOutCursor();
  BYTE* BufferBase();
  LONG RegionSize();
  LONG RegionCount();
  LONG FreeRegionCount();
  bool IsRegionFree(LONG index);
  // Threads registered as waiting for a region to come back.
  LONG WaitingCount();

 protected:
  // Sets up the block through the framework allocator, records its geometry and rebuilds the
  // region table from the free list; the hand-out cursor and the window start go back to the
  // start of the block whatever the result. Refuses a buffer prefix (E_INVALIDARG): regions
  // must lie back to back for the address arithmetic.
  HRESULT Alloc() override;

 private:
  LONG RegionIndexOf(const BYTE* address) const;
  BYTE* BlockEnd() const { return bufferBase + static_cast<ptrdiff_t>(regionCount) * regionSize; }
  // Drops the window hold of regions first .. last - 1.
  void ReleaseWindowHolds(LONG first, LONG last);
  // Moves a window that reaches the end of the block to the front of it (only from Consume).
  // VFW_E_BUFFER_OVERFLOW, with nothing changed, for a tail of more than half the regions.
  HRESULT WrapWindow();
  // GetBuffer's work; `interruptible` lets the wake event end a wait.
  HRESULT TakeRegion(IMediaSample** region, bool interruptible);
  // A thread that registered as a waiter and stops waiting for another reason than a region.
  void GiveUpWaiting();

  BYTE* handOutCursor;
  std::unique_ptr<CMediaSample*[]> regionTable;
  LONG windowLength;
  BYTE* windowStart;
  BYTE* bufferBase;
  // The geometry of the block the table describes, fixed at each allocation step, so that the
  // window arithmetic never mixes a new region size with an old block. No regions (a count of
  // 0) after a failed step.
  LONG regionSize;
  LONG regionCount;
  std::atomic<HANDLE> wakeEvent;
};
