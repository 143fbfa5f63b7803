// norvane frames: every new segment, sample and end of stream the reader delivers, in
// arrival order, then a summary.
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/commands.h"
#include "tools/json_line.h"
#include "tools/recorded_stream.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

nlohmann::json TimeOrNull(const SinkRecord& record, REFERENCE_TIME time) {
  return record.timeSet ? nlohmann::json(time) : nlohmann::json();
}

nlohmann::json Json(const SinkRecord& record) {
  nlohmann::json object;
  switch (record.kind) {
    case SinkRecord::Kind::NewSegment:
      object["event"] = "segment";
      object["start"] = record.segmentStart;
      object["stop"] = record.segmentStop;
      object["rate"] = record.rate;
      break;
    case SinkRecord::Kind::Sample:
      object["event"] = "sample";
      object["start"] = TimeOrNull(record, record.start);
      object["stop"] = TimeOrNull(record, record.stop);
      object["length"] = record.length;
      object["sync"] = record.syncPoint;
      object["discontinuity"] = record.discontinuity;
      break;
    case SinkRecord::Kind::EndOfStream:
      object["event"] = "endOfStream";
      break;
    case SinkRecord::Kind::BeginFlush:
      object["event"] = "beginFlush";
      break;
    case SinkRecord::Kind::EndFlush:
      object["event"] = "endFlush";
      break;
  }
  return object;
}

std::string Text(const SinkRecord& record) {
  auto time = [&record](REFERENCE_TIME t) {
    return record.timeSet ? std::to_string(t) + " (" + MediaTimeText(t) + ")" : std::string("-");
  };
  switch (record.kind) {
    case SinkRecord::Kind::NewSegment:
      return "segment      start " + std::to_string(record.segmentStart) + " stop " +
             std::to_string(record.segmentStop) + " rate " + nlohmann::json(record.rate).dump();
    case SinkRecord::Kind::Sample:
      return "sample " + std::to_string(record.sampleIndex) + "  start " + time(record.start) +
             " stop " + time(record.stop) + " length " + std::to_string(record.length) +
             (record.syncPoint ? " sync" : "") + (record.discontinuity ? " discontinuity" : "");
    case SinkRecord::Kind::EndOfStream:
      return "end of stream";
    case SinkRecord::Kind::BeginFlush:
      return "begin flush";
    case SinkRecord::Kind::EndFlush:
      return "end flush";
  }
  return {};
}

}  // namespace

int RunFrames(const FramesOptions& options) {
  const RecordedStream recorded = RecordStream(options.source, options.startSeconds);
  LONGLONG samples = 0;
  LONGLONG bytes = 0;
  for (const SinkRecord& record : recorded.records) {
    if (record.kind == SinkRecord::Kind::Sample) {
      ++samples;
      bytes += record.length;
    }
    std::cout << (options.json ? JsonLine(Json(record)) : Text(record)) << '\n';
  }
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
