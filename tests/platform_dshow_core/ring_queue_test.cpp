// RingQueue: first-in, first-out order across the ring's end and through growth.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/dshow/ring_queue.h"

namespace {

std::vector<int> Contents(const RingQueue<int>& queue) {
  std::vector<int> values;
  for (int value : queue) values.push_back(value);
  return values;
}

// Pushes and pops in the given pattern, against a deque doing the same; a negative step pops
// that many, a positive one pushes that many. Growing while the ring's start is not its first
// slot is where a ring loses or reorders what it holds.
TEST(RingQueue, KeepsOrderAcrossTheRingsEndAndWhileGrowing) {
  const std::vector<std::vector<int>> patterns = {
      {5, -3, 14, -10, 40, -46},        // wraps, then grows with the start part-way
      {16, -16, 16, 1, -17},            // grows from a full ring whose start is 0
      {10, -9, 15, 8, -24},             // grows twice with the start near the end
      {1, -1, 1, -1, 1, -1, 30, -30}};  // the start walks around an empty ring
  for (const std::vector<int>& pattern : patterns) {
    RingQueue<int> ring;
    std::deque<int> expected;
    int next = 0;
    for (int step : pattern) {
      for (int i = 0; i < step; ++i) {
        ring.push_back(next);
        expected.push_back(next++);
      }
      for (int i = 0; i < -step; ++i) {
        ASSERT_FALSE(ring.empty());
        EXPECT_EQ(ring.front(), expected.front());
        ring.pop_front();
        expected.pop_front();
      }
      ASSERT_EQ(ring.size(), expected.size());
      EXPECT_EQ(Contents(ring), std::vector<int>(expected.begin(), expected.end()));
      if (!expected.empty()) {
        EXPECT_EQ(ring.back(), expected.back());
      }
    }
    EXPECT_TRUE(ring.empty());
  }
}

TEST(RingQueue, SwapAndClearHandOverOrDropEverything) {
  RingQueue<int> ring;
  for (int i = 0; i < 20; ++i) ring.push_back(i);
  for (int i = 0; i < 7; ++i) ring.pop_front();
  RingQueue<int> taken;
  taken.swap(ring);
  EXPECT_TRUE(ring.empty());
  ASSERT_EQ(taken.size(), 13u);
  EXPECT_EQ(taken.front(), 7);
  EXPECT_EQ(taken.back(), 19);
  // The emptied ring works on from nothing.
  ring.push_back(42);
  EXPECT_EQ(Contents(ring), std::vector<int>{42});
  taken.clear();
  EXPECT_TRUE(taken.empty());
  taken.push_back(1);
  taken.push_back(2);
  EXPECT_EQ(Contents(taken), (std::vector<int>{1, 2}));
}

}  // namespace
