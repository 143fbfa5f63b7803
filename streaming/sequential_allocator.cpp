// CSequentialAllocator: in-order hand-out of the block's regions and the contiguous window.
#include "streaming/sequential_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

BYTE* BufferOf(CMediaSample* sample) {
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  return buffer;
}

}  // namespace

CSequentialAllocator::CSequentialAllocator(HRESULT* result)
    : CMemAllocator("CSequential Allocator", nullptr, result),
      handOutCursor(nullptr),
      windowLength(0),
      windowStart(nullptr),
      bufferBase(nullptr),
      regionSize(0),
      regionCount(0),
      wakeEvent(nullptr) {
  // Regions come back roughly in address order and are handed out strictly in it: kept in the
  // order they came back, the one at the cursor is at or near the head of the free list.
  m_bReturnToTail = TRUE;
}

CSequentialAllocator::~CSequentialAllocator() = default;

HRESULT CSequentialAllocator::Alloc() {
  CAutoLock lock(&m_cs);

  // Until the new table is filled it describes no region.
  regionTable.reset();
  regionCount = 0;
  const size_t entries = m_lCount > 0 ? static_cast<size_t>(m_lCount) : 0;
  regionTable.reset(new (std::nothrow) CMediaSample*[entries]());
  if (!regionTable) return E_OUTOFMEMORY;

  HRESULT hr = m_lPrefix != 0 ? E_INVALIDARG : CMemAllocator::Alloc();
  if (SUCCEEDED(hr)) {
    BYTE* lowest = nullptr;
    for (CMediaSample* s = m_lFree.Head(); s != nullptr; s = CSampleList::Next(s)) {
      BYTE* buffer = BufferOf(s);
      if (lowest == nullptr ||
          reinterpret_cast<uintptr_t>(buffer) < reinterpret_cast<uintptr_t>(lowest)) {
        lowest = buffer;
      }
    }
    bufferBase = lowest;
    regionSize = m_lSize;
    regionCount = m_lCount;
    for (CMediaSample* s = m_lFree.Head(); s != nullptr; s = CSampleList::Next(s)) {
      const LONG index = RegionIndexOf(BufferOf(s));
      if (index >= 0 && index < regionCount) regionTable[index] = s;
    }
  }
  windowStart = handOutCursor = bufferBase;
  return hr;
}

STDMETHODIMP CSequentialAllocator::GetBuffer(IMediaSample** ppBuffer,
                                             REFERENCE_TIME* /*pStartTime*/,
                                             REFERENCE_TIME* /*pEndTime*/, DWORD /*dwFlags*/) {
  return TakeRegion(ppBuffer, true);
}

void CSequentialAllocator::SetWakeEvent(HANDLE event) { wakeEvent.store(event); }

HRESULT CSequentialAllocator::TakeRegion(IMediaSample** ppBuffer, bool interruptible) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  HANDLE wake = interruptible ? wakeEvent.load() : nullptr;

  for (;;) {
    CMediaSample* sample = nullptr;
    {
      CAutoLock lock(&m_cs);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;

      // The region table names the sample at the cursor; taking it off the free list, if it
      // is there, is one walk of the list.
      CMediaSample* atCursor = RegionSampleOf(handOutCursor);
      if (atCursor != nullptr && m_lFree.Remove(atCursor)) sample = atCursor;
      if (sample != nullptr) {
        if (windowLength == 0) windowStart = handOutCursor;
        handOutCursor += regionSize;
        if (handOutCursor == BlockEnd()) handOutCursor = bufferBase;
      } else {
        // Anyone else waiting gets a look at what is free now; then this thread waits for the
        // next region to come back.
        if (m_lFree.GetCount() != 0) NotifySample();
        SetWaiting();
      }
    }
    if (sample != nullptr) {
      sample->ResetForHandOut();
      *ppBuffer = sample;
      return S_OK;
    }
    // Every region that comes back releases the semaphore once per registered waiter, so the
    // region at the cursor is seen as soon as it is free.
    const HANDLE handles[2] = {m_hSem, wake};
    const DWORD woke = WaitForMultipleObjects(wake != nullptr ? 2 : 1, handles, FALSE, INFINITE);
    if (woke == WAIT_FAILED && wake != nullptr) {
      // The event is gone (its worker with it): wait for regions alone from now on.
      GiveUpWaiting();
      wakeEvent.compare_exchange_strong(wake, nullptr);
      wake = nullptr;
      continue;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      GiveUpWaiting();
      return VFW_E_TIMEOUT;
    }
  }
}

void CSequentialAllocator::GiveUpWaiting() {
  // Either this thread's registration still stands, or a release was already made for it,
  // which it takes.
  CAutoLock lock(&m_cs);
  if (m_lWaiting > 0) {
    --m_lWaiting;
  } else {
    WaitForSingleObject(m_hSem, 0);
  }
}

void CSequentialAllocator::AppendBuffer(IMediaSample* sample) {
  if (sample == nullptr) return;
  const LONG length = sample->GetActualDataLength();
  if (length != 0) {
    sample->AddRef();
    windowLength += length;
  }
}

LONG CSequentialAllocator::AppendFreeRegions(LONG most, LONG windowBytes) {
  CAutoLock lock(&m_cs);
  if (!m_bCommitted || regionCount <= 0 || most <= 0) return 0;
  if (windowLength == 0 || windowStart + windowLength != handOutCursor) return 0;
  const LONG first = RegionIndexOf(handOutCursor);
  const LONG room = windowBytes > windowLength ? (windowBytes - windowLength) / regionSize : 0;
  const LONG wanted = std::min({most, room, regionCount - first});
  LONG taken = 0;
  while (taken < wanted) {
    CMediaSample* region = regionTable[first + taken];
    if (region == nullptr || !m_lFree.Remove(region)) break;
    region->ResetForHandOut();
    ++taken;
  }
  windowLength += taken * regionSize;
  handOutCursor += static_cast<ptrdiff_t>(taken) * regionSize;
  if (handOutCursor == BlockEnd()) handOutCursor = bufferBase;
  return taken;
}

BYTE* CSequentialAllocator::GetWindow(LONG* length) {
  if (length != nullptr) *length = windowLength;
  return windowStart;
}

HRESULT CSequentialAllocator::Consume(LONG count) {
  if (count < 0 || count > windowLength) return E_INVALIDARG;
  // Before the first allocation there is no block and the window is necessarily empty.
  if (bufferBase == nullptr || regionSize <= 0) return S_OK;

  const LONG first = RegionIndexOf(windowStart);
  windowStart += count;
  LONG last = RegionIndexOf(windowStart);
  windowLength -= count;

  // An emptied window that stops inside a region gives that region up too; the next region
  // appended starts the window afresh.
  if (windowLength == 0 && (windowStart - bufferBase) % regionSize != 0) {
    ++last;
    windowStart = bufferBase + static_cast<ptrdiff_t>(last) * regionSize;
  }
  ReleaseWindowHolds(first, last);

  if (windowStart + windowLength == BlockEnd()) return WrapWindow();
  return S_OK;
}

HRESULT CSequentialAllocator::WrapWindow() {
  if (windowLength == 0) {
    CAutoLock lock(&m_cs);
    windowStart = handOutCursor = bufferBase;
    return S_OK;
  }

  const LONG k = (windowLength + regionSize - 1) / regionSize;
  const LONG first = RegionIndexOf(windowStart);
  // The tail holds the last k regions and moves into the first k. With more than half of the
  // block in the tail those overlap, and the move would wait for ever for a region that the
  // window itself holds. The built-in geometry and the readers never come near this.
  if (2 * k > regionCount) return VFW_E_BUFFER_OVERFLOW;

  // The last region of the block was the last one handed out, so the cursor stands at the
  // start of the block and the regions taken here are 0 .. k - 1, in turn.
  for (LONG taken = 0; taken < k; ++taken) {
    IMediaSample* region = nullptr;
    HRESULT hr = TakeRegion(&region, false);
    if (SUCCEEDED(hr) && region != static_cast<IMediaSample*>(regionTable[taken])) {
      // The cursor was not where the window's end says it must be; moving the tail would
      // write over regions that are not ours.
      region->Release();
      hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
      // Give back what was taken and leave the window, and the cursor, as they were.
      {
        CAutoLock lock(&m_cs);
        handOutCursor = bufferBase;
      }
      for (LONG i = 0; i < taken; ++i) regionTable[i]->Release();
      return hr;
    }
  }

  // With 2k regions in the block the destination lies wholly below the source.
  BYTE* destination = bufferBase + static_cast<ptrdiff_t>(k) * regionSize - windowLength;
  std::memmove(destination, windowStart, static_cast<size_t>(windowLength));
  windowStart = destination;
  ReleaseWindowHolds(first, regionCount);
  return S_OK;
}

HRESULT CSequentialAllocator::DiscardWindow() { return Consume(windowLength); }

CMediaSample* CSequentialAllocator::RegionSampleOf(BYTE* address) {
  if (!regionTable || bufferBase == nullptr || regionSize <= 0) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(bufferBase);
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at < base) return nullptr;
  const uintptr_t index = (at - base) / static_cast<uintptr_t>(regionSize);
  if (index >= static_cast<uintptr_t>(regionCount)) return nullptr;
  return regionTable[index];
}

LONG CSequentialAllocator::RegionIndexOf(const BYTE* address) const {
  return static_cast<LONG>((address - bufferBase) / regionSize);
}

void CSequentialAllocator::ReleaseWindowHolds(LONG first, LONG last) {
  if (!regionTable) return;
  for (LONG i = first < 0 ? 0 : first; i < last && i < regionCount; ++i) {
    if (regionTable[i] != nullptr) regionTable[i]->Release();
  }
}

BYTE* CSequentialAllocator::HandOutCursor() {
  CAutoLock lock(&m_cs);
  return handOutCursor;
}

BYTE* CSequentialAllocator::BufferBase() {
  CAutoLock lock(&m_cs);
  return bufferBase;
}

LONG CSequentialAllocator::RegionSize() {
  CAutoLock lock(&m_cs);
  return regionSize;
}

LONG CSequentialAllocator::RegionCount() {
  CAutoLock lock(&m_cs);
  return regionCount;
}

LONG CSequentialAllocator::FreeRegionCount() {
  CAutoLock lock(&m_cs);
  return m_lFree.GetCount();
}

bool CSequentialAllocator::IsRegionFree(LONG index) {
  CAutoLock lock(&m_cs);
  if (!regionTable || index < 0 || index >= regionCount) return false;
  for (CMediaSample* s = m_lFree.Head(); s != nullptr; s = CSampleList::Next(s)) {
    if (s == regionTable[index]) return true;
  }
  return false;
}

LONG CSequentialAllocator::WaitingCount() {
  CAutoLock lock(&m_cs);
  return m_lWaiting;
}
