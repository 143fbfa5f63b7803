// The times the readers give AAC frames, worked out plainly for tests: within a run of frames
// at one sampling rate, a frame starts at the samples before it in the run times 10^7 over the
// rate, rounded down; a run at another rate starts where the last one stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

namespace testing_support {

struct FrameTiming {
  uint32_t samples;  // 1024 per raw data block
  uint32_t rate;
};

// The start of each frame of one segment, counted from its first frame, and then where the
// last one stops: one entry more than there are frames.
inline std::vector<REFERENCE_TIME> SegmentTimes(const std::vector<FrameTiming>& frames) {
  std::vector<REFERENCE_TIME> times;
  REFERENCE_TIME runStart = 0;
  uint64_t runSamples = 0;
  uint32_t runRate = 0;
  const auto now = [&] {
    return runRate == 0 ? runStart
                        : runStart + static_cast<REFERENCE_TIME>(runSamples * 10000000 / runRate);
  };
  for (const FrameTiming& frame : frames) {
    if (frame.rate != runRate) {
      runStart = now();
      runSamples = 0;
      runRate = frame.rate;
    }
    times.push_back(now());
    runSamples += frame.samples;
  }
  times.push_back(now());
  return times;
}

}  // namespace testing_support
