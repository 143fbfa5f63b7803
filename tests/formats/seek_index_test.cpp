// The seek index that grows while it is read: every point stays where it was appended across
// the chunks it grows by, the two look-ups agree with a plain search, and a reader on another
// thread sees only whole points, in order, while the writer appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "formats/seek_index.h"

namespace {

SeekPoint PointNumber(ULONG i) {
  return SeekPoint(100 + i * 37, i * 64, REFERENCE_TIME{i} * 1'280'000);
}

TEST(SeekIndexTest, PointsStayWhereTheyWereAppendedAndTheLookUpsAgreeWithAPlainSearch) {
  SeekIndex index;
  EXPECT_EQ(index.LastAtOrBefore(0), nullptr);
  EXPECT_EQ(index.FirstAfter(0), nullptr);
  std::vector<SeekPoint> plain;
  // Across many chunk boundaries (64, 192, 448, ... points).
  for (ULONG i = 0; i < 70'000; ++i) {
    ASSERT_TRUE(index.push_back(PointNumber(i)));
    plain.push_back(PointNumber(i));
  }
  ASSERT_EQ(index.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(index[i].offset, plain[i].offset) << i;
    ASSERT_EQ(index[i].time, plain[i].time) << i;
  }
  const REFERENCE_TIME times[] = {-5, 0, 1'279'999, 1'280'000, 1'280'001, 999'999'999,
                                  plain.back().time, plain.back().time + 1};
  for (REFERENCE_TIME t : times) {
    const auto after = std::upper_bound(plain.begin(), plain.end(), t,
                                        [](REFERENCE_TIME v, const SeekPoint& p) { return v < p.time; });
    const SeekPoint& want = after == plain.begin() ? plain.front() : *(after - 1);
    ASSERT_NE(index.LastAtOrBefore(t), nullptr);
    EXPECT_EQ(index.LastAtOrBefore(t)->offset, want.offset) << t;
  }
  const DWORD offsets[] = {0, 99, 100, 101, 136, 137, 100 + 69'999 * 37 - 1, 100 + 69'999 * 37};
  for (DWORD o : offsets) {
    const auto next = std::upper_bound(plain.begin(), plain.end(), o,
                                       [](DWORD v, const SeekPoint& p) { return v < p.offset; });
    const SeekPoint* found = index.FirstAfter(o);
    if (next == plain.end()) {
      EXPECT_EQ(found, nullptr) << o;
    } else {
      ASSERT_NE(found, nullptr) << o;
      EXPECT_EQ(found->offset, next->offset) << o;
    }
  }
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.CoveredOffset(), 0u);
}

TEST(SeekIndexTest, AReaderSeesWholePointsInOrderWhileTheWriterAppends) {
  SeekIndex index;
  constexpr ULONG kPoints = 200'000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    size_t checks = 0;
    while (!done.load() || checks == 0) {
      const size_t count = index.size();
      const ULONG covered = index.CoveredFrames();
      for (size_t i = count > 50 ? count - 50 : 0; i < count; ++i) {
        const SeekPoint expected = PointNumber(static_cast<ULONG>(i));
        ASSERT_EQ(index[i].offset, expected.offset);
        ASSERT_EQ(index[i].time, expected.time);
      }
      // Every point the covered frames promise is already there.
      ASSERT_LE(covered / 64, index.size());
      if (count > 0) {
        ASSERT_NE(index.LastAtOrBefore(PointNumber(static_cast<ULONG>(count - 1)).time), nullptr);
      }
      ++checks;
    }
  });
  for (ULONG i = 0; i < kPoints; ++i) {
    ASSERT_TRUE(index.push_back(PointNumber(i)));
    index.Cover(PointNumber(i).offset, (i + 1) * 64, PointNumber(i).time);
  }
  done = true;
  reader.join();
  EXPECT_EQ(index.size(), kPoints);
}

}  // namespace
