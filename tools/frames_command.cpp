// norvane frames: every new segment, sample and end of stream the reader delivers, printed in
// arrival order as it arrives, then a summary.
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/commands.h"
#include "tools/json_line.h"
#include "tools/standard_output.h"
#include "tools/stream_run.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

// Turns the events of a running stream into output lines. RunFrames gives StreamRun::Play a
// callback that counts samples and bytes and prints one line per event, built by Json or by Text
// as the json option says. Nothing is collected: only the two counters outlive an event. The
// summary is printed after Play returns, so a run that ends in an exception leaves the lines
// printed so far and no summary.
nlohmann::json TimeOrNull(const StreamEvent& event, REFERENCE_TIME time) {
  return event.timeSet ? nlohmann::json(time) : nlohmann::json();
}

// Each kind sets only its own fields, so a consumer has to look at "event" before reading others.
// In a segment "start" and "stop" are plain numbers; in a sample they are null when the event
// carries no time.
nlohmann::json Json(const StreamEvent& event) {
  nlohmann::json object;
  switch (event.kind) {
    case StreamEvent::Kind::NewSegment:
      object["event"] = "segment";
      object["start"] = event.segmentStart;
      object["stop"] = event.segmentStop;
      object["rate"] = event.rate;
      break;
    case StreamEvent::Kind::Sample:
      object["event"] = "sample";
      object["start"] = TimeOrNull(event, event.start);
      object["stop"] = TimeOrNull(event, event.stop);
      object["length"] = event.length;
      object["sync"] = event.syncPoint;
      object["discontinuity"] = event.discontinuity;
      break;
    case StreamEvent::Kind::EndOfStream:
      object["event"] = "endOfStream";
      break;
    case StreamEvent::Kind::BeginFlush:
      object["event"] = "beginFlush";
      break;
    case StreamEvent::Kind::EndFlush:
      object["event"] = "endFlush";
      break;
  }
  return object;
}

std::string Text(const StreamEvent& event) {
  // The raw value, in units of 100 ns, comes before the readable form: 10000000 is one second.
  auto time = [&event](REFERENCE_TIME t) {
    return event.timeSet ? std::to_string(t) + " (" + MediaTimeText(t) + ")" : std::string("-");
  };
  switch (event.kind) {
    case StreamEvent::Kind::NewSegment:
      // Dumping the rate as JSON keeps it short: 1.0, where std::to_string would give 1.000000.
      return "segment      start " + std::to_string(event.segmentStart) + " stop " +
             std::to_string(event.segmentStop) + " rate " + nlohmann::json(event.rate).dump();
    case StreamEvent::Kind::Sample:
      return "sample " + std::to_string(event.sampleIndex) + "  start " + time(event.start) +
             " stop " + time(event.stop) + " length " + std::to_string(event.length) +
             (event.syncPoint ? " sync" : "") + (event.discontinuity ? " discontinuity" : "");
    case StreamEvent::Kind::EndOfStream:
      return "end of stream";
    case StreamEvent::Kind::BeginFlush:
      return "begin flush";
    case StreamEvent::Kind::EndFlush:
      return "end flush";
  }
  // Reached only for a kind outside the enumerators above, since each case returns.
  return {};
}

}  // namespace

int RunFrames(const FramesOptions& options) {
  StreamRun run(options.source);
  LONGLONG samples = 0;
  LONGLONG bytes = 0;
  run.Play(options.start, [&](const StreamEvent& event) {
    // Segments, flushes and the end of stream are printed too but stay out of the totals.
    if (event.kind == StreamEvent::Kind::Sample) {
      ++samples;
      bytes += event.length;
    }
    std::cout << (options.json ? JsonLine(Json(event)) : Text(event)) << '\n';
    // Nothing more is worth streaming once the output is gone.
    if (StandardOutputFailed()) throw StandardOutputError();
  });
  if (options.json) {
    nlohmann::json summary;
    summary["event"] = "summary";
    summary["samples"] = samples;
    summary["bytes"] = bytes;
    std::cout << JsonLine(summary) << '\n';
  } else {
    std::cout << "summary      " << samples << " samples, " << bytes << " bytes\n";
  }
  return kExitSuccess;
}
