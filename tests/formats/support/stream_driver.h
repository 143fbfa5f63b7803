// Drives a stream the way the streaming worker does: read calls on fresh windows until the
// stream ends, checking each call's deliveries against its `used`.
#pragma once

#include <string>

#include "formats/stream_reader.h"
#include "tests/formats/support/recording_frame_sink.h"

namespace testing_support {

// One read call on a window of `capacity` bytes filled with 0xEE first, so that a frame built
// from bytes the file did not give shows. Returns the call's result and its `used`.
HRESULT ReadOnce(StreamState& state, RecordingFrameSink& sink, LONG capacity, ULONG* used);

// Read calls until S_FALSE, then marks "eos". Answers "" when every call laid its frames back
// to back from the start of its window and `used` covered exactly them, when no call failed,
// and when the stream ended within `maxCalls`; else a description of the first breach.
std::string ReadToEnd(StreamState& state, RecordingFrameSink& sink, LONG capacity = 64000,
                      int maxCalls = 1000000);

}  // namespace testing_support
