// CRegionSampleAllocator: samples over window pieces, and the region references they hold.
#include "streaming/region_sample_allocator.h"

#include <cstdint>
#include <new>
#include <thread>

#include "streaming/sequential_allocator.h"

CRegionSampleAllocator::CRegionSampleAllocator(CSequentialAllocator* sequential, HRESULT* result)
    : CBaseAllocator(nullptr, nullptr, result, TRUE, FALSE),
      sequentialAllocator(sequential),
      sampleObjects(0),
      sharedSpares(nullptr),
      ownSpares(nullptr),
      wrapping(false),
      stockedRegion(nullptr),
      regionStock(0),
      aliveStock(0),
      aliveBound(0),
      stockChanges(0),
      mostAliveSamples(0),
      aliveSamples(0) {}

CRegionSampleAllocator::~CRegionSampleAllocator() {
  while (CMediaSample* sample = spareRing.Pop()) delete sample;
  for (CMediaSample* list : {ownSpares, sharedSpares.load(std::memory_order_acquire)}) {
    while (list != nullptr) {
      CMediaSample* next = list->m_pNext;
      delete list;
      list = next;
    }
  }
}

HRESULT CRegionSampleAllocator::Create(CSequentialAllocator* sequential,
                                       IMemAllocator** allocator) {
  if (allocator == nullptr) return E_POINTER;
  *allocator = nullptr;
  if (sequential == nullptr) return E_POINTER;

  HRESULT hr = S_OK;
  auto* created = new (std::nothrow) CRegionSampleAllocator(sequential, &hr);
  if (created == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete created;
    return hr;
  }
  *allocator = static_cast<IMemAllocator*>(created);
  (*allocator)->AddRef();
  return S_OK;
}

IMediaSample* CRegionSampleAllocator::WrapRegion(BYTE* address, LONG length) {
  // Only a piece whose first byte lies in the window has a region that is held (by the window)
  // while the reference below is added; any other region may be free or out of the block.
  LONG windowLength = 0;
  BYTE* window = sequentialAllocator->GetWindow(&windowLength);
  const uintptr_t start = reinterpret_cast<uintptr_t>(window);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (window == nullptr || length < 0 || at < start ||
      at - start >= static_cast<uintptr_t>(windowLength) ||
      static_cast<uintptr_t>(length) > static_cast<uintptr_t>(windowLength) - (at - start)) {
    return nullptr;
  }
  CMediaSample* region = sequentialAllocator->RegionSampleOf(address);
  if (region == nullptr) return nullptr;

  CMediaSample* sample = TakeSpare();
  if (sample != nullptr) {
    // Its last Release cleared the flags, times and media type.
    sample->SetPointer(address, length);
  } else {
    HRESULT hr = S_OK;
    sample = new (std::nothrow) CMediaSample(nullptr, this, &hr, address, length);
    if (sample == nullptr) return nullptr;
    if (FAILED(hr)) {
      delete sample;
      return nullptr;
    }
    sampleObjects.fetch_add(1, std::memory_order_relaxed);
  }

  if (!wrapping) {
    region->AddRef();
  } else {
    if (region != stockedRegion || regionStock == 0) {
      ReturnRegionStock();
      region->AddReferences(kRegionStock);
      stockedRegion = region;
      regionStock = kRegionStock;
    }
    --regionStock;
  }
  sample->ResetForHandOut();
  CountAlive();
  return sample;
}

void CRegionSampleAllocator::CountAlive() {
  if (!wrapping) {
    // The first sample alive holds the allocator for them all. The pin's own reference keeps
    // it alive while this runs, so a last sample released meanwhile cannot destroy it.
    const LONG alive = aliveSamples.fetch_add(1, std::memory_order_relaxed) + 1;
    if (alive == 1) AddRef();
    aliveBound = alive;
    if (alive > mostAliveSamples.load(std::memory_order_relaxed)) {
      mostAliveSamples.store(alive, std::memory_order_relaxed);
    }
    return;
  }
  if (aliveStock.load(std::memory_order_relaxed) == 0) ChangeAliveStock(kAliveStock);
  aliveStock.store(aliveStock.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  // Releases only lower the count, so the count last read plus the samples made since is an
  // upper bound; it is read again only when that bound passes the most seen, which keeps the
  // most exact while the count is read once in many frames.
  if (++aliveBound <= mostAliveSamples.load(std::memory_order_relaxed)) return;
  aliveBound = aliveSamples.load(std::memory_order_relaxed) -
               aliveStock.load(std::memory_order_relaxed);
  if (aliveBound > mostAliveSamples.load(std::memory_order_relaxed)) {
    mostAliveSamples.store(aliveBound, std::memory_order_relaxed);
  }
}

void CRegionSampleAllocator::ChangeAliveStock(LONG stock) {
  const LONG change = stock - aliveStock.load(std::memory_order_relaxed);
  // Odd while the count and the stock disagree, for GetSampleCounts.
  stockChanges.fetch_add(1);
  const LONG before = aliveSamples.fetch_add(change);
  aliveStock.store(stock);
  stockChanges.fetch_add(1);
  // The allocator holds itself while anything is counted alive, as for single samples.
  if (before == 0 && change > 0) AddRef();
  if (before + change == 0) Release();
}

void CRegionSampleAllocator::BeginWrapping() { wrapping = true; }

void CRegionSampleAllocator::EndWrapping() {
  wrapping = false;
  ReturnRegionStock();
  // Last: with no sample alive this drops the allocator's reference to itself, which may be
  // the last one.
  if (aliveStock.load(std::memory_order_relaxed) > 0) ChangeAliveStock(0);
}

void CRegionSampleAllocator::ReturnRegionStock() {
  // The window holds the region until the buffer is consumed, so this is rarely its last
  // reference; when it is (the window was let go meanwhile), the region goes back as it would
  // on any sample's last Release.
  if (regionStock > 0) stockedRegion->ReleaseReferences(regionStock);
  stockedRegion = nullptr;
  regionStock = 0;
}

LONG CRegionSampleAllocator::AliveNow() {
  for (;;) {
    const unsigned changes = stockChanges.load();
    const LONG counted = aliveSamples.load();
    const LONG stock = aliveStock.load();
    if (changes % 2 == 0 && stockChanges.load() == changes) return counted - stock;
    std::this_thread::yield();
  }
}

STDMETHODIMP CRegionSampleAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IRegionSampleCounts)) {
    return GetInterface(static_cast<IRegionSampleCounts*>(this), ppv);
  }
  return CBaseAllocator::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CRegionSampleAllocator::GetSampleCounts(LONG* alive, LONG* mostAlive) {
  if (alive == nullptr || mostAlive == nullptr) return E_POINTER;
  *alive = AliveNow();
  *mostAlive = mostAliveSamples.load(std::memory_order_relaxed);
  return S_OK;
}

STDMETHODIMP CRegionSampleAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  BYTE* address = nullptr;
  pBuffer->GetPointer(&address);

  // The last reference of the region returns it to the sequential allocator's free list and
  // wakes a GetBuffer waiting for it.
  if (CMediaSample* region = sequentialAllocator->RegionSampleOf(address)) region->Release();

  auto* sample = static_cast<CMediaSample*>(pBuffer);
  if (!KeepSpare(sample)) delete sample;

  // Last: the last sample alive may hold the final reference to the allocator.
  if (aliveSamples.fetch_sub(1, std::memory_order_acq_rel) == 1) Release();
  return S_OK;
}

LONG CRegionSampleAllocator::SpareSampleCount() {
  return sampleObjects.load(std::memory_order_relaxed) - AliveNow();
}

bool CRegionSampleAllocator::KeepSpare(CMediaSample* sample) {
  if (sampleObjects.load(std::memory_order_relaxed) > kMaxSpareSamples) {
    sampleObjects.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  if (spareRing.TryPush(sample)) return true;
  CMediaSample* head = sharedSpares.load(std::memory_order_relaxed);
  do {
    sample->m_pNext = head;
  } while (!sharedSpares.compare_exchange_weak(head, sample, std::memory_order_release,
                                               std::memory_order_relaxed));
  return true;
}

CMediaSample* CRegionSampleAllocator::TakeSpare() {
  if (CMediaSample* sample = spareRing.Pop()) return sample;
  if (ownSpares == nullptr) ownSpares = sharedSpares.exchange(nullptr, std::memory_order_acquire);
  CMediaSample* sample = ownSpares;
  if (sample == nullptr) return nullptr;
  ownSpares = sample->m_pNext;
  sample->m_pNext = nullptr;
  // The next spare was last touched by the releasing thread: fetch it while this one is used.
  if (ownSpares != nullptr) __builtin_prefetch(ownSpares, 1);
  return sample;
}

void CRegionSampleAllocator::Free() {}
