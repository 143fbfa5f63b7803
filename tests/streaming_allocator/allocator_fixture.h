// Helpers shared by the allocator tests: committed allocators of a chosen geometry, the worker's
// per-region steps, region addressing, a byte pattern, and waiting for a thread to block.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "streaming/region_sample_allocator.h"
#include "streaming/sequential_allocator.h"

namespace alloc_test {

struct ReleaseInterface {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
using SequentialPtr = std::unique_ptr<CSequentialAllocator, ReleaseInterface>;
using AllocatorPtr = std::unique_ptr<IMemAllocator, ReleaseInterface>;

struct Geometry {
  LONG count;
  LONG size;
};
constexpr Geometry kSmall{8, 1000};
constexpr Geometry kDefault{100, 64000};

inline SequentialPtr MakeSequential(Geometry g, bool commit = true) {
  HRESULT hr = S_OK;
  auto* allocator = new CSequentialAllocator(&hr);
  EXPECT_EQ(hr, S_OK);
  allocator->AddRef();
  ALLOCATOR_PROPERTIES request{g.count, g.size, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  if (commit) {
    EXPECT_EQ(allocator->Commit(), S_OK);
  }
  return SequentialPtr(allocator);
}

// The region allocator as the output pin sets it up: created, properties agreed, committed.
inline AllocatorPtr MakeRegionAllocator(CSequentialAllocator* sequential) {
  IMemAllocator* allocator = nullptr;
  EXPECT_EQ(CRegionSampleAllocator::Create(sequential, &allocator), S_OK);
  ALLOCATOR_PROPERTIES request{100, 65536, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  return AllocatorPtr(allocator);
}

inline CRegionSampleAllocator* AsRegion(const AllocatorPtr& allocator) {
  return static_cast<CRegionSampleAllocator*>(allocator.get());
}

inline BYTE* PointerOf(IMediaSample* sample) {
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  return p;
}

inline BYTE* RegionAddress(CSequentialAllocator* a, LONG index) {
  return a->BufferBase() + static_cast<ptrdiff_t>(index) * a->RegionSize();
}

inline LONG RegionIndex(CSequentialAllocator* a, const BYTE* address) {
  return static_cast<LONG>((address - a->BufferBase()) / a->RegionSize());
}

inline ptrdiff_t Offset(CSequentialAllocator* a, const BYTE* address) {
  return address - a->BufferBase();
}

// A COM object's reference count, read through AddRef/Release (only for objects that are
// certainly referenced, so the Release cannot be the last).
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The worker's first half of a buffer step: take the region at the cursor and append it.
inline IMediaSample* TakeAndAppend(CSequentialAllocator* a) {
  IMediaSample* sample = nullptr;
  EXPECT_EQ(a->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  if (sample != nullptr) a->AppendBuffer(sample);
  return sample;
}

// One whole buffer step: take, append, consume `count`, drop the worker's reference.
inline HRESULT Step(CSequentialAllocator* a, LONG count) {
  IMediaSample* sample = TakeAndAppend(a);
  HRESULT hr = a->Consume(count);
  if (sample != nullptr) sample->Release();
  return hr;
}

// The byte expected at a given block offset in the tests that lay a pattern over the block.
inline BYTE PatternAt(ptrdiff_t offset) {
  return static_cast<BYTE>((offset * 7 + (offset >> 8) + 3) & 0xFF);
}

inline void FillPattern(CSequentialAllocator* a, BYTE* from, LONG length) {
  for (LONG i = 0; i < length; ++i) from[i] = PatternAt(Offset(a, from) + i);
}

// Every region on the free list, once each.
inline void ExpectAllRegionsFree(CSequentialAllocator* a) {
  EXPECT_EQ(a->FreeRegionCount(), a->RegionCount());
  for (LONG i = 0; i < a->RegionCount(); ++i) EXPECT_TRUE(a->IsRegionFree(i)) << "region " << i;
}

// Waits until `condition` holds; a guard against a hang, not a measure of time.
inline bool WaitUntil(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// A GetBuffer call on a thread of its own, so that the test can watch it wait.
class BlockingGetBuffer {
 public:
  explicit BlockingGetBuffer(CSequentialAllocator* a, std::function<void()> afterReturn = {})
      : allocator_(a), thread_([this, a, afterReturn] {
          result_ = a->GetBuffer(&sample_, nullptr, nullptr, 0);
          if (afterReturn) afterReturn();
          returned_ = true;
        }) {}
  ~BlockingGetBuffer() {
    if (!thread_.joinable()) return;
    // A test that failed before letting the call return must not hang here.
    if (!returned_) allocator_->Decommit();
    thread_.join();
  }
  // Registered as a waiter, or already back (which a test then reports).
  bool WaitingOrReturned() { return allocator_->WaitingCount() == 1 || returned_; }
  bool Returned() const { return returned_; }
  void Join() { thread_.join(); }
  HRESULT Result() const { return result_; }
  IMediaSample* Sample() const { return sample_; }

 private:
  CSequentialAllocator* allocator_;
  HRESULT result_ = E_FAIL;
  IMediaSample* sample_ = nullptr;
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

}  // namespace alloc_test
