// The size of the worker's regions for what a stream's open walk measured: a quarter second
// at the bit rate, bounded by the frames found and by the block's ceiling.
#include "filter/region_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr REFERENCE_TIME kAac44100Frame = 232199;  // 1024 samples
constexpr REFERENCE_TIME kAmrFrame = 200000;

struct Case {
  const char* what;
  uint64_t bitRate;
  ULONG largestFrame;
  REFERENCE_TIME shortestFrame;
  USHORT unitSize;
  LONG regions;
  LONG expected;
};

const Case kCases[] = {
    // 1 Mbit/s of frames up to 3000 bytes: 31250 bytes a quarter second, within 11 frames.
    {"a quarter second at the bit rate", 1'000'000, 3000, kAac44100Frame, 8192, 100, 31250},
    {"a slow stream gets room for one more frame", 128'000, 400, kAac44100Frame, 8192, 100,
     8192 + 256},
    {"AMR at 12.2 kbit/s", 12'200, 32, kAmrFrame, 32, 100, 381},
    // A bit rate far above what 2000-byte frames 23 ms apart can carry: 11 of them.
    {"no more than a quarter second of the largest frame", 131'000'000, 2000, kAac44100Frame,
     8192, 100, 22000},
    {"a rate past 32 bits is bounded the same way", uint64_t{1} << 40, 2000, kAac44100Frame, 8192,
     100, 22000},
    {"the block's ceiling, whatever the frames say", uint64_t{1} << 40,
     std::numeric_limits<ULONG>::max(), 1, 8192, 100,
     static_cast<LONG>(kMaxBlockBytes / 100)},
    {"the ceiling without a frame measured", uint64_t{1} << 40, 0, 0, 8192, 64,
     static_cast<LONG>(kMaxBlockBytes / 64)},
};

TEST(RegionSize, AQuarterSecondWithinTheFramesAndTheBlock) {
  for (const Case& c : kCases) {
    StreamState state;
    state.bitRate = c.bitRate;
    state.largestFrame = c.largestFrame;
    state.shortestFrame = c.shortestFrame;
    state.unitSize = c.unitSize;
    const LONG size = RegionSizeFor(state, c.regions);
    EXPECT_EQ(size, c.expected) << c.what;
    EXPECT_LE(uint64_t(size) * uint64_t(c.regions), kMaxBlockBytes) << c.what;
  }
}

}  // namespace
