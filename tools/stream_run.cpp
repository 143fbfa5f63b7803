// StreamRun: the reader run into a CStreamingSink.
#include "tools/stream_run.h"

#include "tools/playback.h"
#include "tools/stream_description.h"
#include "tools/text.h"
#include "tools/tool_error.h"

StreamRun::StreamRun(const SourceOptions& source)
    : hosted_(HostedFilter::ForReader(source.module)) {
  hosted_->Source().Load(source.file);
}

std::optional<AudioStreamInfo> StreamRun::Info() const { return hosted_->Source().StreamInfo(); }

GUID StreamRun::Subtype() const {
  return DescribeStream(hosted_->Source()).FirstType().subtype;
}

void StreamRun::Play(std::optional<REFERENCE_TIME> start, const StreamHandler& handler) {
  HRESULT hr = S_OK;
  ComPtr<CStreamingSink> sink =
      ComPtr<CStreamingSink>::Share(new CStreamingSink(handler, &hr));
  if (FAILED(hr)) throw ToolError("the streaming sink cannot be made (" + ResultText(hr) + ")");

  PlaybackOptions playback;
  playback.start = start;
  CStreamingSink* streaming = sink.Get();
  playback.delivered = [streaming] { return streaming->SampleCount(); };
  playback.sinkBusy = [streaming] { return streaming->Busy(); };
  // The graph stops, disconnects and lets go of both filters when it goes.
  CFilterGraph graph;
  try {
    PlayToEnd(graph, hosted_->Source(), streaming, playback);
  } catch (const ToolError&) {
    // The handler's own failure is what stopped the stream, and says more.
    if (std::exception_ptr failure = streaming->Failure()) std::rethrow_exception(failure);
    throw;
  }
  if (std::exception_ptr failure = streaming->Failure()) std::rethrow_exception(failure);
}
