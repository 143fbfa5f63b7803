// SpinThenSleep: how one side of an output queue (its sender, or its thread) waits for the
// other. It first watches a change count for a short while, since the other side usually
// acts within microseconds when the stream runs at full speed, and sleeps only when the watch
// ends without a change. Each side keeps its own watch length and adapts it: a watch that ends
// in sleep anyway halves the next, one that sees the change doubles it, and a sleep that the
// other side ended soon after the watch began doubles it too.
#pragma once

#include <atomic>
#include <chrono>

// Over-aligned: the side that owns it writes it while the other side reads its neighbours.
class alignas(64) SpinThenSleep {
 public:
  // Longer than the other side takes to fill a region or deliver a batch, so that a stream
  // at full speed hands its samples over without either thread going to sleep.
  static constexpr std::chrono::nanoseconds kLongestWatch = std::chrono::microseconds(50);
  static constexpr std::chrono::nanoseconds kShortestWatch = std::chrono::microseconds(1);

  // The waiting side, without the queue's lock: watches `changes` for a value other than
  // `seen`; true when one came within the watch.
  bool Watch(const std::atomic<unsigned>& changes, unsigned seen);
  // The waiting side, after a sleep that followed a watch begun at `began`.
  void AfterSleep(std::chrono::steady_clock::time_point began);
  // The other side, as it wakes the sleeper: the time is the waker's, since the sleeper's own
  // return from a sleep may take longer than the longest watch.
  void Woken() {
    wokenAt_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                   std::memory_order_relaxed);
  }

 private:
  std::chrono::nanoseconds watch_ = kLongestWatch;
  std::atomic<std::chrono::steady_clock::rep> wokenAt_{0};
};
