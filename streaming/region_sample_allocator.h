// CRegionSampleAllocator: the read-only allocator the output pin offers downstream. It owns no
// memory; it makes samples over pieces of a CSequentialAllocator's window, each keeping the
// region of its first byte from reuse until the sample is released.
#pragma once

#include <atomic>

#include "platform/dshow/allocator.h"
#include "streaming/region_sample_counts.h"
#include "streaming/spare_sample_ring.h"

class CSequentialAllocator;

class CRegionSampleAllocator : public CBaseAllocator, public IRegionSampleCounts {
 public:
  DECLARE_IUNKNOWN
  // IRegionSampleCounts, then the base allocator's.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetSampleCounts(LONG* alive, LONG* mostAlive) override;

  // A new allocator over `sequential` (not counted: its owner keeps it alive), returned in
  // `allocator` with one reference. E_POINTER for a null argument; E_OUTOFMEMORY when the
  // object cannot be allocated; a failure of the framework base's construction destroys the
  // object. On failure `allocator` is null.
  static HRESULT Create(CSequentialAllocator* sequential, IMemAllocator** allocator);

  // A sample over [address, address + length) holding one reference, the caller's. It holds one
  // reference to the region sample of its first byte until it is released, and while any
  // sample is alive the allocator holds one reference to itself. Null, with no reference taken, when the piece does not start inside the window
  // and end within it, or when no sample object can be had. Called on the streaming thread,
  // like the window operations it relies on.
  IMediaSample* WrapRegion(BYTE* address, LONG length);

  // Between BeginWrapping and EndWrapping (the frames of one buffer, on the streaming thread)
  // the reference each sample holds on its region, and its place in the count of samples
  // alive, are taken from stocks that the streaming thread adds in bulk, and EndWrapping gives
  // back what is left. Per frame the streaming thread then writes no line that a releasing
  // thread also writes. The regions wrapped must stay in the window until EndWrapping, as they
  // do while a buffer is read.
  void BeginWrapping();
  void EndWrapping();

  // Called by a wrapped sample on its last Release: gives back the region reference, retires
  // the sample, then drops the sample's reference to this allocator (which may destroy it).
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Retired sample objects kept for reuse.
  LONG SpareSampleCount();

 protected:
  // Nothing: there is no memory to release.
  void Free() override;

 private:
  CRegionSampleAllocator(CSequentialAllocator* sequential, HRESULT* result);
  ~CRegionSampleAllocator() override;

  // Released samples are kept for the next frames instead of being destroyed. A releasing
  // thread puts them in a ring that hands them back in order; when another thread is using the
  // ring or it is full, it pushes them onto a shared stack instead, linked through m_pNext,
  // without a lock. The streaming thread takes from the ring first, then takes the whole stack
  // at once into a list of its own. Once more than kMaxSpareSamples sample objects exist
  // (alive or spare), a released one is destroyed instead: a burst of samples held downstream
  // does not stay allocated, while a steady stream, which keeps far fewer alive, touches no
  // shared count per frame.
  bool KeepSpare(CMediaSample* sample);
  void ReturnRegionStock();
  // One more sample alive, counted and measured against the most so far.
  void CountAlive();
  // Sets the alive stock to `stock`, adding the difference to the count of samples alive.
  void ChangeAliveStock(LONG stock);
  // The samples alive, leaving out the stock.
  LONG AliveNow();
  // Enough for every frame of a region of 1-byte frames, so a region is stocked once.
  static constexpr LONG kRegionStock = 1 << 20;
  // Enough for every frame of a buffer as a rule; one that runs out is stocked again.
  static constexpr LONG kAliveStock = 4096;
  CMediaSample* TakeSpare();

  // The fields are grouped by the thread that writes them, the groups a cache line apart, so
  // that the streaming thread and a releasing thread do not take a line from each other on
  // every frame. (Padding rather than alignment: the object comes from the plain operator new.)
  static constexpr size_t kLine = 64;
  CSequentialAllocator* sequentialAllocator;
  // Sample objects made and not yet destroyed; changes only when one is made or destroyed.
  std::atomic<LONG> sampleObjects;
  static constexpr LONG kMaxSpareSamples = 256;
  [[maybe_unused]] char readMostlyEnd[kLine];
  // Pushed by the releasing threads.
  std::atomic<CMediaSample*> sharedSpares;
  SpareSampleRing spareRing;
  [[maybe_unused]] char sharedSparesEnd[kLine];
  // The streaming thread's own spares, and the most samples alive at once.
  CMediaSample* ownSpares;
  // Between BeginWrapping and EndWrapping: the region whose references are in stock, and how
  // many are left; and the samples counted alive ahead of being made (read by other threads
  // too, through AliveNow).
  bool wrapping;
  CMediaSample* stockedRegion;
  LONG regionStock;
  std::atomic<LONG> aliveStock;
  // Never less than the samples alive: see CountAlive.
  LONG aliveBound;
  // Made odd, then even again, around each change of the alive stock.
  std::atomic<unsigned> stockChanges;
  std::atomic<LONG> mostAliveSamples;
  [[maybe_unused]] char ownEnd[kLine];
  // Samples alive: one more for each made (or in stock), one less for each released.
  std::atomic<LONG> aliveSamples;
};
