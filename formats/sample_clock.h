// Media times of AAC frames counted in PCM samples, so that no rounding adds up along a
// stream: within a run of frames at one sampling rate, a frame starts at the samples before
// it in the run times 10^7 over the rate, rounded down, and stops where the next one starts;
// a run at another rate starts where the last one stopped.
#pragma once

#include <cstdint>

#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

class SampleClock {
 public:
  // `samples` at `rate` Hz in 100-ns units, rounded down; 0 at a rate of 0. Exact in 64 bits
  // for any count a 32-bit file can hold.
  static REFERENCE_TIME Span(uint64_t samples, uint32_t rate) {
    if (rate == 0) return 0;
    return static_cast<REFERENCE_TIME>((samples / rate) * kUnitsPerSecond +
                                       (samples % rate) * kUnitsPerSecond / rate);
  }

  // Where the next frame starts, counted from the last Reset.
  REFERENCE_TIME Now() const { return next_; }

  // Times the next frame, of `samples` samples at `rate` Hz, and moves past it. A frame starts
  // where the last one stopped, so only its stop is worked out.
  void Advance(uint32_t samples, uint32_t rate, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (rate != runRate_) {
      runStart_ = next_;
      runSamples_ = 0;
      runRate_ = rate;
    }
    *start = next_;
    runSamples_ += samples;
    next_ = runStart_ + Span(runSamples_, runRate_);
    *stop = next_;
  }

  // The next frame starts at 0.
  void Reset() { *this = SampleClock{}; }

 private:
  static constexpr uint64_t kUnitsPerSecond = 10000000;

  REFERENCE_TIME runStart_ = 0;  // where the current run began
  uint64_t runSamples_ = 0;      // samples of the run before the next frame
  uint32_t runRate_ = 0;         // the run's rate; 0 before the first frame
  REFERENCE_TIME next_ = 0;      // runStart_ + Span(runSamples_, runRate_): the next start
};
