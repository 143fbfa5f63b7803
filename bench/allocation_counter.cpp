// The replaced global operator new and delete of the benchmark executable: malloc and free,
// with two relaxed counters on the way. Linked only into benchmarks.
#include "bench/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each form of operator new ends in one of two helpers, which add to the two shared totals and
// then ask the C heap for memory. The throwing forms go through a wrapper that turns null into
// std::bad_alloc, while the nothrow forms pass null on. Deletes leave the totals alone, so they
// only grow, and a caller takes the difference of two AllocationsSoFar results to measure a
// stretch of code.
std::atomic<uint64_t> allocationCalls{0};
std::atomic<uint64_t> allocationBytes{0};

void* Allocate(std::size_t size) noexcept {
  // Counted before malloc runs, so a failed request counts too. Relaxed order is enough because no
  // other data is published through the counters.
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  allocationBytes.fetch_add(size, std::memory_order_relaxed);
  // malloc(0) may return null, which AllocateOrThrow would take for exhausted memory, so an empty
  // request asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  allocationCalls.fetch_add(1, std::memory_order_relaxed);
  // Adds the size the caller asked for, not the rounded one below.
  allocationBytes.fetch_add(size, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? 1 : size + align - 1) / align * align;
  // For example, 100 bytes at alignment 64 give 163 / 64 * 64 = 128.
  return std::aligned_alloc(align, rounded);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void* p = AllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

AllocationCount AllocationsSoFar() {
  // Two separate loads: an allocation on another thread may fall between them, so the pair is not
  // one snapshot.
  return {allocationCalls.load(std::memory_order_relaxed),
          allocationBytes.load(std::memory_order_relaxed)};
}

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

// free takes memory from both malloc and aligned_alloc, and null as well, so the size and
// alignment arguments of the forms below can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
