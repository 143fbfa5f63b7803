// DurationWatch: the event's thread, and the wait for an exact duration.
#include "tools/duration_watch.h"

namespace {

// How long the watching thread waits for the event at a time: how late its end may come
// after the watch is no longer wanted. The event itself wakes it at once.
constexpr DWORD kWatchSliceMs = 20;
// How often a wait for the walk's end asks the filter how far it has got, in case the event
// never comes; the event itself ends the wait at once.
constexpr auto kProgressRecheck = std::chrono::milliseconds(1000);

}  // namespace

DurationWatch::DurationWatch(CFilterGraph& graph) : graph_(graph) {
  thread_ = std::thread([this] { Watch(); });
}

DurationWatch::~DurationWatch() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  thread_.join();
}

void DurationWatch::Watch() {
  for (;;) {
    const bool changed = graph_.WaitForEvent(EC_LENGTH_CHANGED, kWatchSliceMs);
    std::lock_guard hold(lock_);
    if (changed) {
      lengthChanged_ = Clock::now();
      arrived_.notify_all();
      return;
    }
    if (stopping_) return;
  }
}

bool DurationWatch::WaitForLengthChange(std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  return arrived_.wait_for(hold, timeout, [this] { return lengthChanged_.has_value(); });
}

void DurationWatch::LoadEnded(const SourceFilter& source) {
  loadEnded_ = Clock::now();
  const std::optional<OpenProgress> progress = source.Progress();
  exactAtLoad_ = !progress || progress->Through();
}

void DurationWatch::WaitUntilExact(const SourceFilter& source) {
  if (exactAtLoad_) return;
  // The event may have come before this wait began: the graph keeps it, and the thread
  // noted it.
  while (!WaitForLengthChange(kProgressRecheck)) {
    const std::optional<OpenProgress> progress = source.Progress();
    if (!progress || progress->Through()) {
      if (!WaitForLengthChange(kProgressRecheck)) foundThrough_ = Clock::now();
      return;
    }
  }
}

std::optional<DurationWatch::Clock::time_point> DurationWatch::LengthChanged() const {
  std::lock_guard hold(lock_);
  return lengthChanged_;
}

std::optional<DurationWatch::Clock::time_point> DurationWatch::ExactSince() const {
  if (std::optional<Clock::time_point> changed = LengthChanged()) return changed;
  if (exactAtLoad_) return loadEnded_;
  return foundThrough_;
}
