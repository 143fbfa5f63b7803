// Playback: one run of a source filter into a sink in a CFilterGraph.
#include "tools/playback.h"

#include <algorithm>
#include <chrono>

#include "platform/graph/filter_graph.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

// Builds a graph of one source and one sink, seeks if asked, then polls the run and turns each
// failed step into a ToolError. PlayToEnd does the building and stopping; between them
// RunUntilComplete waits at most kPollMs at a time, calls the callbacks and tests in turn for the
// end, the time limit, a streaming error and a stall. Seek works through the source's output pin
// and comes after connecting and before Run. The graph's events are read during the run for
// errors, and again after Stop for a late error and the length changes.
constexpr DWORD kPollMs = 100;

// An EC_ERRORABORT that a filter sent, if any: its HRESULT.
std::optional<HRESULT> StreamingError(const CFilterGraph& graph) {
  for (const GraphEvent& event : graph.Events()) {
    if (event.code == EC_ERRORABORT) return static_cast<HRESULT>(event.param1);
  }
  return std::nullopt;
}

// hr carries the first failure past the later steps, so a missing interface, a failed duration
// query and a refused position all end in the one message at the bottom.
void Seek(SourceFilter& source, REFERENCE_TIME start) {
  ComPtr<IPin> pin = source.OutputPin();
  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = pin->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid());
  LONGLONG duration = 0;
  if (SUCCEEDED(hr) && seeking) hr = seeking->GetDuration(&duration);
  // A filter that is stopped treats a stream it has finished as one to rewind when it next
  // starts, so a start at or past the end would play the whole file again: refused here.
  if (SUCCEEDED(hr) && start >= duration) {
    throw ToolError(source.File() + ": the start " + MediaTimeText(start) +
                    " is at or past the end of the stream (" + MediaTimeText(duration) + ")");
  }
  if (SUCCEEDED(hr)) {
    // SetPositions takes the position by pointer, so it gets a copy; the stop position is left as
    // it was.
    LONGLONG position = start;
    hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                               AM_SEEKING_NoPositioning);
  }
  if (FAILED(hr)) {
    throw ToolError(source.File() + ": cannot seek to " + MediaTimeText(start) + " (" +
                    ResultText(hr) + ")");
  }
}

void RunUntilComplete(CFilterGraph& graph, const std::string& file,
                      const PlaybackOptions& options) {
  using Clock = std::chrono::steady_clock;
  HRESULT hr = graph.Run();
  if (FAILED(hr)) throw ToolError(file + ": the graph cannot run (" + ResultText(hr) + ")");

  LONGLONG seen = options.delivered ? options.delivered() : 0;
  const Clock::time_point began = Clock::now();
  Clock::time_point lastArrival = began;
  for (;;) {
    DWORD waitMs = kPollMs;
    if (options.runFor) {
      // The last wait shrinks to the time left: with runFor at 2.05 s and 2 s gone it is about 50
      // ms, not 100. Past the limit the difference is negative and is clamped to 0 before the cast
      // to an unsigned DWORD.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *options.runFor - (Clock::now() - began));
      waitMs = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, kPollMs));
    }
    const bool complete = graph.WaitForEvent(EC_COMPLETE, waitMs);
    if (options.onProgress) options.onProgress();
    // The end is tested before errors, so a run that ends in the same pass as an error returns
    // normally; PlayToEnd looks for that error again after Stop.
    if (options.finished ? options.finished() : complete) return;
    if (options.runFor && Clock::now() - began >= *options.runFor) return;
    if (std::optional<HRESULT> error = StreamingError(graph)) {
      throw ToolError(file + ": streaming failed (" + ResultText(*error) + ")");
    }
    const LONGLONG now = options.delivered ? options.delivered() : 0;
    // A changed count or a busy sink restarts the stall clock; any difference counts, not only a
    // rise.
    if (now != seen || (options.sinkBusy && options.sinkBusy())) {
      seen = now;
      lastArrival = Clock::now();
    } else if (Clock::now() - lastArrival > std::chrono::milliseconds(options.stallTimeoutMs)) {
      throw ToolError(file + ": streaming stalled: nothing arrived for " +
                      std::to_string(options.stallTimeoutMs / 1000) + " s");
    }
  }
}

}  // namespace

PlaybackEvents PlayToEnd(CFilterGraph& graph, SourceFilter& source, CSinkFilter* sink,
                         const PlaybackOptions& options) {
  const std::string& file = source.File();
  HRESULT hr = graph.AddFilter(source.Filter(), WSTR("source"));
  if (SUCCEEDED(hr)) hr = graph.AddFilter(sink, WSTR("sink"));
  if (FAILED(hr)) throw ToolError(file + ": the graph cannot be built (" + ResultText(hr) + ")");
  hr = graph.ConnectFilters(source.Filter(), sink);
  if (FAILED(hr)) {
    throw ToolError(file + ": the output pin cannot be connected (" + ResultText(hr) + ")");
  }
  if (options.start) Seek(source, *options.start);

  try {
    RunUntilComplete(graph, file, options);
  } catch (const ToolError&) {
    // Nothing streams on once the run has failed, while the caller lets go of the filters.
    graph.Stop();
    throw;
  }
  hr = graph.Stop();
  if (FAILED(hr)) throw ToolError(file + ": the graph cannot stop (" + ResultText(hr) + ")");
  if (std::optional<HRESULT> error = StreamingError(graph)) {
    throw ToolError(file + ": streaming failed (" + ResultText(*error) + ")");
  }
  PlaybackEvents events;
  for (const GraphEvent& event : graph.Events()) {
    if (event.code == EC_LENGTH_CHANGED) ++events.lengthChanges;
  }
  return events;
}
