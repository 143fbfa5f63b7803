// RenderClock: the pace of a sink that plays as an audio renderer does. Each sample waits
// until its start comes due on a clock that runs `speed` times real time from the first
// sample of the segment; a flush or a stop ends every wait at once. The owning sink's data
// lock guards it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dshow/interfaces.h"

class RenderClock {
 public:
  using Clock = std::chrono::steady_clock;

  // `speed` above 0 plays at that many times real time; 0 (or less) never waits.
  explicit RenderClock(double speed) : speed_(speed) {}

  bool Paced() const { return speed_ > 0; }

  // Called without `lock`: waits until the sample's start is due, or a flush or a stop
  // interrupts, on `changed`. A sample without times does not wait.
  void WaitToRender(IMediaSample* sample, std::mutex& lock, std::condition_variable& changed) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (!Paced() || FAILED(sample->GetTime(&start, &stop))) return;
    const auto offset = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(start) / 1e7 / speed_));
    std::unique_lock<std::mutex> held(lock);
    if (interrupted_) return;
    if (!started_) {
      // The segment starts playing with its first sample.
      mediaZero_ = Clock::now() - offset;
      started_ = true;
    }
    changed.wait_until(held, mediaZero_ + offset, [this] { return interrupted_; });
  }

  // Under the lock. A new segment, or the end of a flush, starts the clock afresh with its
  // next sample.
  void Restart() { started_ = false; }
  // A flush or a stop: no sample waits until Resume.
  void Interrupt() { interrupted_ = true; }
  void Resume() { interrupted_ = false; }

 private:
  const double speed_;
  bool started_ = false;
  Clock::time_point mediaZero_;  // when media time 0 of the segment plays
  bool interrupted_ = false;
};
