// DurationWatch: when a loaded source filter's duration became exact, as a player learns it.
// A filter that walks its file for longer than Load lets it answers with estimates and sends
// its graph EC_LENGTH_CHANGED once the walk has ended; IAMOpenProgress tells how far the walk
// has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/graph/filter_graph.h"
#include "tools/source_filter.h"

class DurationWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `graph` is the one the filter joined before Load; it outlives the watch.
  explicit DurationWatch(CFilterGraph& graph) : graph_(graph) {}
  // Ends the watching thread, if one was started.
  ~DurationWatch();
  DurationWatch(const DurationWatch&) = delete;
  DurationWatch& operator=(const DurationWatch&) = delete;

  // Right after a successful Load of `source`: whether the duration Load gave is exact. It is
  // when the walk went through within Load, and for a filter that cannot tell its progress.
  void LoadEnded(const SourceFilter& source);
  bool ExactAtLoad() const { return exactAtLoad_; }

  // Waits until the duration is exact: at once when it was at Load, else until the
  // EC_LENGTH_CHANGED of the walk's end arrives. A filter whose walk has gone through without
  // telling its graph is given a moment for it, then taken as it stands.
  void WaitUntilExact(const SourceFilter& source);
  // For a caller that goes on meanwhile: when the duration was not exact at Load, a thread
  // waits for the event, so that the time noted is its arrival, not when the caller next
  // looked.
  void WatchInBackground();

  // When the EC_LENGTH_CHANGED of the walk's end arrived (when it was there already, when the
  // watch first looked, which is right after Load); none before, and none for a duration exact
  // at Load.
  std::optional<Clock::time_point> LengthChanged() const;
  // Since when the duration is exact: the end of Load when it was exact then, else the event's
  // arrival, else when a wait found the walk through without the event; none while it is not
  // known to be exact.
  std::optional<Clock::time_point> ExactSince() const;

 private:
  // Waits up to `timeoutMs` for the event and notes its arrival; whether it has come.
  bool WaitForLengthChange(DWORD timeoutMs);

  CFilterGraph& graph_;
  bool exactAtLoad_ = false;
  Clock::time_point loadEnded_;
  std::optional<Clock::time_point> foundThrough_;
  mutable std::mutex lock_;  // what follows
  std::optional<Clock::time_point> lengthChanged_;
  bool stopping_ = false;
  std::thread thread_;
};
