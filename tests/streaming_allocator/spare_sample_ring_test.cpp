// SpareSampleRing: samples come back in the order pushed, across the end of the array; a full
// ring refuses and keeps nothing; with pushers on several threads every sample taken is popped
// exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "streaming/spare_sample_ring.h"

namespace {

// The ring never looks at what it holds: distinct addresses stand in for sample objects.
CMediaSample* Fake(size_t i) { return reinterpret_cast<CMediaSample*>((i + 1) * 16); }

TEST(SpareSampleRing, GivesBackInOrderAcrossTheEndAndRefusesWhenFull) {
  SpareSampleRing ring;
  EXPECT_EQ(ring.Pop(), nullptr);
  size_t next = 0;
  size_t expected = 0;
  // Three laps, each filling the ring, refusing one more, then emptying it part way.
  for (int lap = 0; lap < 3; ++lap) {
    while (ring.TryPush(Fake(next))) ++next;
    EXPECT_EQ(next - expected, SpareSampleRing::kCapacity);
    EXPECT_FALSE(ring.TryPush(Fake(next)));
    for (size_t i = 0; i < SpareSampleRing::kCapacity - 10; ++i) {
      ASSERT_EQ(ring.Pop(), Fake(expected));
      ++expected;
    }
  }
  while (CMediaSample* sample = ring.Pop()) {
    ASSERT_EQ(sample, Fake(expected));
    ++expected;
  }
  EXPECT_EQ(expected, next);
}

TEST(SpareSampleRing, PushersOnSeveralThreadsLoseNothingAndDoubleNothing) {
  SpareSampleRing ring;
  constexpr size_t kPushers = 3;
  constexpr size_t kEach = 20000;
  std::vector<std::atomic<int>> popped(kPushers * kEach);
  std::vector<std::atomic<int>> accepted(kPushers * kEach);
  std::atomic<size_t> pushersDone{0};
  std::vector<std::thread> pushers;
  for (size_t p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&, p] {
      for (size_t i = 0; i < kEach; ++i) {
        if (ring.TryPush(Fake(p * kEach + i))) accepted[p * kEach + i].store(1);
      }
      pushersDone.fetch_add(1);
    });
  }
  size_t taken = 0;
  for (;;) {
    const bool finished = pushersDone.load() == kPushers;
    while (CMediaSample* sample = ring.Pop()) {
      const size_t index = reinterpret_cast<size_t>(sample) / 16 - 1;
      ASSERT_LT(index, popped.size());
      popped[index].fetch_add(1);
      ++taken;
    }
    if (finished) break;
  }
  for (std::thread& pusher : pushers) pusher.join();
  EXPECT_GT(taken, 0u);
  for (size_t i = 0; i < popped.size(); ++i) ASSERT_EQ(popped[i].load(), accepted[i].load()) << i;
}

}  // namespace
