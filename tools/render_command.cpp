// norvane render: what a graph builder does with a file: the source filter registered for
// its extension, created through COM, loaded and run into a counting renderer to the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "platform/graph/counting_sink.h"
#include "tools/commands.h"
#include "tools/hosted_filter.h"
#include "tools/playback.h"
#include "tools/progress_bar.h"
#include "tools/stream_description.h"
#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

std::string Seconds(double seconds, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, seconds);
  return text;
}

}  // namespace

int RunRender(const RenderOptions& options) {
  std::unique_ptr<HostedFilter> hosted = HostedFilter::ForExtension(options.file);
  SourceFilter& source = hosted->Source();
  source.Load(options.file);
  const StreamDescription stream = DescribeStream(source);

  HRESULT hr = S_OK;
  ComPtr<CCountingSink> sink = ComPtr<CCountingSink>::Share(new CCountingSink(nullptr, &hr));
  if (FAILED(hr)) throw ToolError("the counting sink cannot be made (" + ResultText(hr) + ")");
  CCountingSink* counter = sink.Get();

  std::optional<ProgressBar> bar;
  if (StdoutIsTerminal()) bar.emplace(std::cout, stream.duration);
  PlaybackOptions playback;
  playback.delivered = [counter] { return counter->Figures().samples; };
  if (bar) playback.onProgress = [counter, &bar] { bar->Show(counter->Figures().lastStop); };

  const auto began = std::chrono::steady_clock::now();
  try {
    PlayToEnd(source, counter, playback);
  } catch (const ToolError&) {
    if (bar) bar->Finish();
    throw;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
  if (bar) bar->Complete();

  const SinkFigures figures = counter->Figures();
  const REFERENCE_TIME media = figures.timedSamples > 0 ? figures.lastStop - figures.firstStart : 0;
  const double mediaSeconds = static_cast<double>(media) / 1e7;
  // A run too short for the clock to see still gets a finite speed.
  const double wallSeconds = std::max(wall.count(), 1e-6);
  std::cout << "file:           " << PrintableText(options.file) << " (" << PrintableText(hosted->Origin()) << ")\n"
            << "frames:         " << figures.samples << '\n'
            << "bytes:          " << figures.bytes << '\n'
            << "media duration: " << MediaTimeText(media) << '\n'
            << "wall time:      " << Seconds(wall.count(), "%.3f s") << '\n'
            << "speed:          " << Seconds(mediaSeconds / wallSeconds, "%.1f") << "x real time\n";
  return kExitSuccess;
}
