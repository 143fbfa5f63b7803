// Playback: streams a loaded source filter into a sink through the platform's filter graph,
// from an optional start position to the end of the stream.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/graph/filter_graph.h"
#include "platform/graph/sink_filter.h"
#include "tools/source_filter.h"

struct PlaybackOptions {
  // Where to start, in 100-ns units; from the beginning when empty.
  std::optional<REFERENCE_TIME> start;
  // The run fails when no sample has arrived for this long.
  DWORD stallTimeoutMs = 30000;
  // How many samples the sink has received so far; tells a slow run from a stalled one.
  std::function<LONGLONG()> delivered;
  // True while the sink is busy with what arrived (writing it out to a slow reader, say):
  // no stall, however long it takes.
  std::function<bool()> sinkBusy;
  // Called about every 100 ms while the stream runs, and once at its end.
  std::function<void()> onProgress;
  // Looked at as often. When given, it alone ends the run, once it answers true; the end
  // of the stream does not (a seek may start it again).
  std::function<bool()> finished;
  // Stops the run after this much wall time from the Run call, as a player's stop does,
  // wherever the stream is.
  std::optional<std::chrono::duration<double>> runFor;
};

// What the graph was told while the stream played.
struct PlaybackEvents {
  // EC_LENGTH_CHANGED notifications: the source's duration changed.
  int lengthChanges = 0;
};

// Adds the source and the sink to `graph`, connects the source's output pin to the sink,
// seeks, runs the graph until the sink's end of stream completes it (or `finished` says so)
// and stops it, also when a step fails; the graph lets go of both filters when it goes. A
// ToolError naming the file when a step fails, the filter reports a streaming error, or the
// stream stalls. The events counted are all the graph got, from before the run too (the source
// may have joined it before Load).
PlaybackEvents PlayToEnd(CFilterGraph& graph, SourceFilter& source, CSinkFilter* sink,
                         const PlaybackOptions& options);
