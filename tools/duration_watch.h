// DurationWatch: when a loaded source filter's duration became exact, as a player learns it.
// A filter that walks its file for longer than Load lets it answers with estimates and sends
// its graph EC_LENGTH_CHANGED once the walk has ended; IAMOpenProgress tells how far the walk
// has gone. The watch waits for that event on a thread of its own from before Load, so that
// the time noted is the event's arrival, not the moment the tool next looked.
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
  explicit DurationWatch(CFilterGraph& graph);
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

  // When the first EC_LENGTH_CHANGED arrived; none before.
  std::optional<Clock::time_point> LengthChanged() const;
  // Since when the duration is exact: the event's arrival, else the end of Load when it was
  // exact then, else when a wait found the walk through without the event; none while it is
  // not known to be exact.
  std::optional<Clock::time_point> ExactSince() const;

 private:
  void Watch();
  // Waits up to `timeout` for the event; whether it has come.
  bool WaitForLengthChange(std::chrono::milliseconds timeout);

  CFilterGraph& graph_;
  bool exactAtLoad_ = false;
  Clock::time_point loadEnded_;
  std::optional<Clock::time_point> foundThrough_;
  mutable std::mutex lock_;  // what follows
  std::condition_variable arrived_;
  std::optional<Clock::time_point> lengthChanged_;
  bool stopping_ = false;
  std::thread thread_;
};
