// StreamRun: the reader loaded with a file and streamed into a CStreamingSink, for the
// commands that look at every sample (frames, extract). Each arrival goes to the command's
// handler as it comes, so that nothing of the stream is kept.
#pragma once

#include <memory>
#include <optional>

#include "filter/audio_stream_info.h"
#include "tools/commands.h"
#include "tools/hosted_filter.h"
#include "tools/streaming_sink.h"

class StreamRun {
 public:
  // Creates the filter and loads the file: a ToolError when either fails.
  explicit StreamRun(const SourceOptions& source);

  // What the filter tells of the stream; none when it says nothing.
  std::optional<AudioStreamInfo> Info() const;
  // The subtype of the media type the output pin offers.
  GUID Subtype() const;
  // Seeks to `start` when given and streams to the end, handing every arrival to `handler`
  // on the delivering thread. What the handler throws ends the stream and is thrown here;
  // otherwise a ToolError when the stream fails.
  void Play(std::optional<REFERENCE_TIME> start, const StreamHandler& handler);

 private:
  std::unique_ptr<HostedFilter> hosted_;
};
