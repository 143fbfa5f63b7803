// SpareSampleRing: a bounded ring through which released sample objects go back to the
// streaming thread in the order they were released. Unlike a linked list, the ring tells the
// streaming thread where the next few objects are before it touches them, so it can fetch them
// ahead while it fills the one in hand; following a list costs one trip between the threads'
// caches per sample, one after the other.
//
// One pusher at a time: TryPush claims the pushing end and answers false, keeping nothing,
// when another thread holds it or the ring is full; the caller keeps the sample another way.
// One thread pops: the streaming thread.
#pragma once

#include <atomic>
#include <cstddef>

class CMediaSample;

class SpareSampleRing {
 public:
  static constexpr size_t kCapacity = 256;

  SpareSampleRing() = default;
  SpareSampleRing(const SpareSampleRing&) = delete;
  SpareSampleRing& operator=(const SpareSampleRing&) = delete;

  bool TryPush(CMediaSample* sample) {
    if (claimed.exchange(true, std::memory_order_acquire)) return false;
    const size_t at = pushed.load(std::memory_order_relaxed);
    if (at - knownPopped >= kCapacity) {
      knownPopped = popped.load(std::memory_order_acquire);
      if (at - knownPopped >= kCapacity) {
        claimed.store(false, std::memory_order_release);
        return false;
      }
    }
    slots[at % kCapacity] = sample;
    pushed.store(at + 1, std::memory_order_release);
    claimed.store(false, std::memory_order_release);
    return true;
  }

  // The oldest sample pushed and not yet popped, or null. The one `kAhead` places behind it is
  // fetched into the cache meanwhile.
  CMediaSample* Pop() {
    if (nextPop == knownPushed) {
      knownPushed = pushed.load(std::memory_order_acquire);
      if (nextPop == knownPushed) return nullptr;
    }
    CMediaSample* sample = slots[nextPop % kCapacity];
    ++nextPop;
    popped.store(nextPop, std::memory_order_release);
    if (knownPushed - nextPop > kAhead) __builtin_prefetch(slots[(nextPop + kAhead) % kCapacity], 1);
    return sample;
  }

 private:
  static constexpr size_t kAhead = 4;
  // Padding keeps what each side writes on lines of its own (the ring comes from the plain
  // operator new, so it is not over-aligned).
  static constexpr size_t kLine = 64;

  // The pushing end, written under the claim.
  std::atomic<bool> claimed{false};
  std::atomic<size_t> pushed{0};
  size_t knownPopped = 0;
  [[maybe_unused]] char pushEnd[kLine];
  // The popping end.
  std::atomic<size_t> popped{0};
  size_t nextPop = 0;
  size_t knownPushed = 0;
  [[maybe_unused]] char popEnd[kLine];
  CMediaSample* slots[kCapacity] = {};
};
