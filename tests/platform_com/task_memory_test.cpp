// COM task memory: allocation, reallocation that keeps the content, and the null cases.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com.h"

namespace {

TEST(TaskMemoryTest, AllocReallocFree) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcdef", 16);
  p = static_cast<char*>(CoTaskMemRealloc(p, 1 << 20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
  p[(1 << 20) - 1] = 'z';
  p = static_cast<char*>(CoTaskMemRealloc(p, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
  CoTaskMemFree(p);

  // Null in, a new block out; a zero size frees; freeing null does nothing.
  void* fresh = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(CoTaskMemRealloc(fresh, 0), nullptr);
  CoTaskMemFree(nullptr);
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
}

}  // namespace
