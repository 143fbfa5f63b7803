// The wait of one side of an output queue for the other.
#include "platform/dshow/spin_wait.h"

#include <algorithm>
#include <thread>

namespace {

// The clock is read once for this many looks at the count.
constexpr int kLooksPerClockRead = 64;

void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

bool SpinThenSleep::Watch(const std::atomic<unsigned>& changes, unsigned seen) {
  const auto end = std::chrono::steady_clock::now() + watch_;
  for (;;) {
    for (int look = 0; look < kLooksPerClockRead; ++look) {
      if (changes.load(std::memory_order_relaxed) != seen) {
        watch_ = std::min(watch_ * 2, kLongestWatch);
        return true;
      }
      PauseBriefly();
    }
    if (std::chrono::steady_clock::now() >= end) {
      // A peer that waits for a renderer's pace, or a side with no processor to run on.
      watch_ = std::max(watch_ / 2, kShortestWatch);
      return false;
    }
  }
}

void SpinThenSleep::AfterSleep(std::chrono::steady_clock::time_point began) {
  // A wake that came soon after the watch began would have been caught by a longer watch,
  // which costs far less than a sleep and a wake. A wake older than the watch is an earlier
  // one's: this sleep ended for another reason.
  const auto woken = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(wokenAt_.load(std::memory_order_relaxed)));
  if (woken >= began && woken - began < kLongestWatch) {
    watch_ = std::min(watch_ * 2, kLongestWatch);
  }
}
