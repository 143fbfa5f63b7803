// DurationWatch: the waits for the walk's end.
#include "tools/duration_watch.h"

namespace {

// How often a wait for the walk's end asks the filter how far it has got, in case the event
// never comes; the event itself ends the wait at once.
constexpr DWORD kProgressRecheckMs = 1000;
// How long the watching thread waits for the event at a time: how late its end may come after
// the watch is no longer wanted. The event itself wakes it at once.
constexpr DWORD kWatchSliceMs = 20;

}  // namespace

DurationWatch::~DurationWatch() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void DurationWatch::LoadEnded(const SourceFilter& source) {
  loadEnded_ = Clock::now();
  const std::optional<OpenProgress> progress = source.Progress();
  exactAtLoad_ = !progress || progress->Through();
}

bool DurationWatch::WaitForLengthChange(DWORD timeoutMs) {
  // The graph keeps an event that came before the wait began.
  if (!graph_.WaitForEvent(EC_LENGTH_CHANGED, timeoutMs)) return false;
  std::lock_guard hold(lock_);
  lengthChanged_ = Clock::now();
  return true;
}

void DurationWatch::WaitUntilExact(const SourceFilter& source) {
  if (exactAtLoad_) return;
  while (!WaitForLengthChange(kProgressRecheckMs)) {
    const std::optional<OpenProgress> progress = source.Progress();
    if (!progress || progress->Through()) {
      if (!WaitForLengthChange(kProgressRecheckMs)) foundThrough_ = Clock::now();
      return;
    }
  }
}

void DurationWatch::WatchInBackground() {
  if (exactAtLoad_ || thread_.joinable()) return;
  thread_ = std::thread([this] {
    while (!WaitForLengthChange(kWatchSliceMs)) {
      std::lock_guard hold(lock_);
      if (stopping_) return;
    }
  });
}

std::optional<DurationWatch::Clock::time_point> DurationWatch::LengthChanged() const {
  std::lock_guard hold(lock_);
  return lengthChanged_;
}

std::optional<DurationWatch::Clock::time_point> DurationWatch::ExactSince() const {
  if (exactAtLoad_) return loadEnded_;
  if (std::optional<Clock::time_point> changed = LengthChanged()) return changed;
  return foundThrough_;
}
