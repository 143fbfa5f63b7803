// RecordStream: the reader run into a CRecordingSink.
#include "tools/recorded_stream.h"

#include <cmath>
#include <memory>

#include "tools/hosted_filter.h"
#include "tools/playback.h"
#include "tools/stream_description.h"
#include "tools/text.h"
#include "tools/tool_error.h"

// Plays a file through a hosted reader into a sink that keeps the samples, then gathers them with
// the stream's description. RecordStream loads the source before anything else uses it, and
// converts the start from seconds to 100-ns units here. The results are read only after PlayToEnd
// returns; a failed run throws and yields no partial recording.
REFERENCE_TIME SecondsToMediaTime(double seconds) {
  return static_cast<REFERENCE_TIME>(std::llround(seconds * 1e7));
}

RecordedStream RecordStream(const SourceOptions& options, std::optional<double> startSeconds) {
  std::unique_ptr<HostedFilter> hosted = HostedFilter::ForReader(options.module);
  SourceFilter& source = hosted->Source();
  source.Load(options.file);

  HRESULT hr = S_OK;
  ComPtr<CRecordingSink> sink = ComPtr<CRecordingSink>::Share(new CRecordingSink(nullptr, &hr));
  if (FAILED(hr)) throw ToolError("the recording sink cannot be made (" + ResultText(hr) + ")");

  PlaybackOptions playback;
  if (startSeconds) playback.start = SecondsToMediaTime(*startSeconds);
  CRecordingSink* recorder = sink.Get();
  // The growing sample count is what shows playback that the run has not stalled.
  playback.delivered = [recorder] { return static_cast<LONGLONG>(recorder->SampleCount()); };
  PlayToEnd(source, recorder, playback);

  RecordedStream recorded;
  recorded.info = source.StreamInfo();
  recorded.subtype = DescribeStream(source).subtype;
  recorded.records = sink->Records();
  return recorded;
}
