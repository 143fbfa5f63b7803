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
  REFERENCE_TIME Now() const { return runStart_ + static_cast<REFERENCE_TIME>(runUnits_); }

  // Times the next frame, of `samples` samples at `rate` Hz, and moves past it. A frame starts
  // where the last one stopped, so only its stop is worked out: the run's span grows by the
  // frame's, kept as whole units and a remainder over the rate, so that a frame of the same
  // length as the last costs no division; working the span out anew took two per frame.
  void Advance(uint32_t samples, uint32_t rate, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    *start = Now();
    if (rate != runRate_) {
      runStart_ = *start;
      runUnits_ = 0;
      runRemainder_ = 0;
      runRate_ = rate;
      stepSamples_ = 0;
      stepUnits_ = 0;
      stepRemainder_ = 0;
    }
    if (samples != stepSamples_ && rate != 0) {
      const uint64_t scaled = uint64_t{samples} * kUnitsPerSecond;
      stepSamples_ = samples;
      stepUnits_ = scaled / rate;
      stepRemainder_ = static_cast<uint32_t>(scaled % rate);
    }
    runUnits_ += stepUnits_;
    // Both remainders are below the rate, so one carry keeps the sum below it.
    const uint64_t remainder = uint64_t{runRemainder_} + stepRemainder_;
    const bool carry = rate != 0 && remainder >= rate;
    runRemainder_ = static_cast<uint32_t>(carry ? remainder - rate : remainder);
    if (carry) ++runUnits_;
    *stop = Now();
  }

  // The next frame starts at 0.
  void Reset() { *this = SampleClock{}; }

 private:
  static constexpr uint64_t kUnitsPerSecond = 10000000;

  // Where the current run began, and the run's samples before the next frame times 10^7 over
  // its rate: the whole units (the next frame starts at runStart_ + runUnits_) and the
  // remainder, below the rate. Kept small: every seek point holds a clock.
  REFERENCE_TIME runStart_ = 0;
  uint64_t runUnits_ = 0;
  uint32_t runRemainder_ = 0;
  uint32_t runRate_ = 0;  // the run's rate; 0 before the first frame
  // The last frame's length in samples (0 for none yet in the run), and its span so split.
  uint32_t stepSamples_ = 0;
  uint32_t stepRemainder_ = 0;
  uint64_t stepUnits_ = 0;
};
