// RecordStream: a whole run of the reader into a recording sink, for the commands that look
// at every sample (frames, extract).
#pragma once

#include <optional>
#include <vector>

#include "filter/audio_stream_info.h"
#include "platform/graph/recording_sink.h"
#include "tools/commands.h"

struct RecordedStream {
  std::optional<AudioStreamInfo> info;
  GUID subtype = GUID_NULL;  // of the media type the output pin offers
  // Everything that reached the sink, in arrival order.
  std::vector<SinkRecord> records;
};

// Loads the file, seeks to `startSeconds` when given and records the stream to its end.
RecordedStream RecordStream(const SourceOptions& source, std::optional<double> startSeconds);

// Seconds as 100-ns units, rounded to the nearest.
REFERENCE_TIME SecondsToMediaTime(double seconds);
