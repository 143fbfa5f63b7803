// norvane render: what a graph builder does with a file: the source filter registered for
// its extension, created through COM, loaded and played into a renderer, either as fast as
// it can or through a clock at a chosen speed, optionally seeking while it plays.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/graph/filter_graph.h"
#include "platform/graph/real_time_sink.h"
#include "streaming/region_sample_counts.h"
#include "tools/commands.h"
#include "tools/duration_watch.h"
#include "tools/hosted_filter.h"
#include "tools/json_line.h"
#include "tools/playback.h"
#include "tools/progress_line.h"
#include "tools/stream_description.h"
#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeekCount = 50;
// Targets stay clear of the very end, so that every seek has a stream to start.
constexpr double kSeekReach = 0.95;
// A target past the walked part lies at least this share of the duration beyond it, so that
// the walk, which goes on while the seek is made, has not reached it by the time the filter
// looks (at 10 MB/s the walk covers about a minute of 128 kbit/s AAC in a tenth of a second).
constexpr double kBeyondWalkMargin = 0.05;
// A seek whose first sample has not come by then has failed.
constexpr DWORD kSeekWaitMs = 30000;

std::string Seconds(double seconds, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, seconds);
  return text;
}

// The allocator the filter offered the sink at connection tells how many samples are alive;
// the most it has seen is kept, read while the stream plays.
class SampleCountWatch {
 public:
  explicit SampleCountWatch(CSinkFilter* sink) : sink_(sink) {}

  void Look() {
    if (!counts_) {
      ComPtr<IMemInputPin> input;
      ComPtr<IMemAllocator> allocator;
      if (FAILED(sink_->InputPin()->QueryInterface(IID_IMemInputPin, input.ReceiveVoid())) ||
          FAILED(input->GetAllocator(allocator.Receive())) ||
          FAILED(allocator->QueryInterface(IID_IRegionSampleCounts, counts_.ReceiveVoid()))) {
        return;
      }
    }
    LONG alive = 0;
    LONG most = 0;
    if (SUCCEEDED(counts_->GetSampleCounts(&alive, &most))) most_ = std::max<LONG>(most_, most);
  }
  LONG Most() const { return most_; }
  // Before the filter's module goes.
  void Let() { counts_ = ComPtr<IRegionSampleCounts>(); }

 private:
  CSinkFilter* sink_;
  ComPtr<IRegionSampleCounts> counts_;
  LONG most_ = 0;
};

// Seeks the playing stream to random places, `every` seconds apart, kSeekCount times, and
// times each from the SetPositions call to the first sample of its segment at the sink. With
// `beyondWalk`, every place lies past the part of the file that the filter's walk has gone
// through at the time (IAMOpenProgress, in proportion to the duration the filter gives then),
// and the seeking ends early once no such place is left.
class Seeker {
 public:
  Seeker(SourceFilter& source, CRealTimeSink* sink, REFERENCE_TIME duration, double every,
         bool beyondWalk)
      : source_(source), sink_(sink), duration_(duration), every_(every), beyondWalk_(beyondWalk) {
    ComPtr<IPin> pin = source.OutputPin();
    if (FAILED(pin->QueryInterface(IID_IMediaSeeking, seeking_.ReceiveVoid()))) {
      throw ToolError(source.File() + ": the output pin cannot seek");
    }
    file_ = source.File();
    thread_ = std::thread([this] { Run(); });
  }
  ~Seeker() { Stop(); }

  bool Done() const { return done_; }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // After Stop: the latencies, or the error that ended the seeking.
  const std::vector<double>& LatenciesMs() const { return latenciesMs_; }
  const std::optional<std::string>& Error() const { return error_; }

 private:
  bool Pause(double seconds) {
    std::unique_lock<std::mutex> lock(lock_);
    return !wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
  }

  void Run() {
    std::mt19937_64 places(20261231);
    std::uniform_int_distribution<LONGLONG> place(
        0, static_cast<LONGLONG>(static_cast<double>(duration_) * kSeekReach));
    if (!sink_->WaitForFirstSample(1, kSeekWaitMs)) {
      error_ = file_ + ": the stream did not start";
    }
    for (int i = 0; i < kSeekCount && !error_; ++i) {
      if (!Pause(every_)) break;
      LONGLONG target = place(places);
      if (beyondWalk_) {
        const std::optional<LONGLONG> beyond = BeyondWalk(places);
        if (!beyond) break;
        target = *beyond;
      }
      const LONG segment = sink_->Segments() + 1;
      const Clock::time_point began = Clock::now();
      const HRESULT hr = seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning);
      if (FAILED(hr)) {
        error_ = file_ + ": cannot seek to " + MediaTimeText(target) + " (" + ResultText(hr) + ")";
        break;
      }
      const std::optional<Clock::time_point> first = sink_->WaitForFirstSample(segment, kSeekWaitMs);
      if (!first) {
        error_ = file_ + ": nothing arrived after the seek to " + MediaTimeText(target);
        break;
      }
      latenciesMs_.push_back(std::chrono::duration<double, std::milli>(*first - began).count());
    }
    done_ = true;
  }

  // A random place past the walked part and the margin, up to kSeekReach of the duration;
  // none when the walk is through or so near its end that no such place is left.
  std::optional<LONGLONG> BeyondWalk(std::mt19937_64& places) {
    const std::optional<OpenProgress> progress = source_.Progress();
    LONGLONG duration = 0;
    if (!progress || progress->Through() || progress->total <= 0 ||
        FAILED(seeking_->GetDuration(&duration))) {
      return std::nullopt;
    }
    const double walked = static_cast<double>(duration) * static_cast<double>(progress->current) /
                          static_cast<double>(progress->total);
    const auto lowest =
        static_cast<LONGLONG>(walked + kBeyondWalkMargin * static_cast<double>(duration));
    const auto highest = static_cast<LONGLONG>(static_cast<double>(duration) * kSeekReach);
    if (lowest >= highest) return std::nullopt;
    return std::uniform_int_distribution<LONGLONG>(lowest, highest)(places);
  }

  SourceFilter& source_;
  CRealTimeSink* sink_;
  const REFERENCE_TIME duration_;
  const double every_;
  const bool beyondWalk_;
  std::string file_;
  ComPtr<IMediaSeeking> seeking_;
  std::vector<double> latenciesMs_;
  std::optional<std::string> error_;
  std::atomic<bool> done_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The filter's duration now, which may differ from the one it gave at Load; -1 when its pin
// cannot tell.
LONGLONG CurrentDuration(SourceFilter& source) {
  ComPtr<IMediaSeeking> seeking;
  LONGLONG duration = -1;
  ComPtr<IPin> pin = source.OutputPin();
  if (FAILED(pin->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid())) ||
      FAILED(seeking->GetDuration(&duration))) {
    return -1;
  }
  return duration;
}

}  // namespace

int RunRender(const RenderOptions& options) {
  std::unique_ptr<HostedFilter> hosted = HostedFilter::ForExtension(options.file);
  SourceFilter& source = hosted->Source();
  HRESULT hr = S_OK;
  ComPtr<CRealTimeSink> sink =
      ComPtr<CRealTimeSink>::Share(new CRealTimeSink(options.speed, &hr));
  if (FAILED(hr)) throw ToolError("the renderer cannot be made (" + ResultText(hr) + ")");
  CRealTimeSink* renderer = sink.Get();

  // The source is in the graph from before Load, as in a player that adds it first, so that
  // the EC_LENGTH_CHANGED of a walk that ends while Load still runs is not lost.
  CFilterGraph graph;
  GraphMembership member(source, &graph);
  DurationWatch watch(graph);
  const Clock::time_point loadBegan = Clock::now();
  source.Load(options.file);
  const std::chrono::duration<double> loadTime = Clock::now() - loadBegan;
  watch.LoadEnded(source);
  watch.WatchInBackground();
  const StreamDescription stream = DescribeStream(source);
  SampleCountWatch counts(renderer);

  std::optional<ProgressLine> progress;
  if (!options.json && StderrIsTerminal()) progress.emplace(std::cerr, stream.duration);
  const Clock::time_point began = Clock::now();
  PlaybackOptions playback;
  playback.delivered = [renderer] { return renderer->Figures().samples; };
  playback.onProgress = [&] {
    counts.Look();
    if (progress) {
      const double wall = std::chrono::duration<double>(Clock::now() - began).count();
      const double media = static_cast<double>(renderer->MediaRendered()) / 1e7;
      progress->Show(renderer->Position(), wall > 0 ? media / wall : 0);
    }
  };
  std::unique_ptr<Seeker> seeker;
  if (options.seekEverySeconds) {
    seeker = std::make_unique<Seeker>(source, renderer, stream.duration, *options.seekEverySeconds,
                                      options.seekBeyondWalk);
    playback.finished = [&seeker] { return seeker->Done(); };
  }

  if (options.forSeconds) playback.runFor = std::chrono::duration<double>(*options.forSeconds);

  PlaybackEvents events;
  try {
    events = PlayToEnd(graph, source, renderer, playback);
  } catch (const ToolError&) {
    if (seeker) seeker->Stop();
    if (progress) progress->Finish();
    counts.Let();
    throw;
  }
  const std::chrono::duration<double> wall = Clock::now() - began;
  if (seeker) {
    seeker->Stop();
    if (seeker->Error()) {
      if (progress) progress->Finish();
      counts.Let();
      throw ToolError(*seeker->Error());
    }
  }
  if (progress) progress->Finish();
  counts.Let();

  const SinkFigures figures = renderer->Figures();
  const long long peakRss = PeakResidentBytes();
  if (options.json) {
    const std::optional<Clock::time_point> firstSample = renderer->FirstArrival();
    // From the start of Load until the duration was exact: 0 when Load gave it exact, else
    // when the walk's EC_LENGTH_CHANGED arrived, else null: not within the run.
    nlohmann::json exact(nullptr);
    if (watch.ExactAtLoad()) {
      exact = 0.0;
    } else if (const std::optional<Clock::time_point> changed = watch.LengthChanged()) {
      exact = std::chrono::duration<double>(*changed - loadBegan).count();
    }
    nlohmann::json out = {
        {"wallSeconds", wall.count()},
        {"loadSeconds", loadTime.count()},
        {"firstSampleSeconds",
         firstSample ? nlohmann::json(std::chrono::duration<double>(*firstSample - loadBegan).count())
                     : nlohmann::json(nullptr)},
        {"frames", figures.samples},
        {"bytes", figures.bytes},
        {"durationExactSeconds", exact},
        {"duration", CurrentDuration(source)},
        {"lengthChanges", events.lengthChanges},
        {"peakRssBytes", peakRss},
        {"maxSamplesHeld", counts.Most()}};
    if (seeker) out["seekLatencyMs"] = seeker->LatenciesMs();
    std::cout << JsonLine(out) << '\n';
    return kExitSuccess;
  }

  const REFERENCE_TIME media = renderer->MediaRendered();
  const double mediaSeconds = static_cast<double>(media) / 1e7;
  // A run too short for the clock to see still gets a finite speed.
  const double wallSeconds = std::max(wall.count(), 1e-6);
  std::cout << "file:           " << PrintableText(options.file) << " (" << PrintableText(hosted->Origin()) << ")\n"
            << "frames:         " << figures.samples << '\n'
            << "bytes:          " << figures.bytes << '\n'
            << "media duration: " << MediaTimeText(media) << '\n'
            << "wall time:      " << Seconds(wall.count(), "%.3f s") << '\n'
            << "speed:          " << Seconds(mediaSeconds / wallSeconds, "%.1f") << "x real time\n"
            << "peak memory:    " << Seconds(static_cast<double>(peakRss) / 1e6, "%.1f MB") << '\n'
            << "samples held:   " << counts.Most() << " at most\n";
  if (seeker && !seeker->LatenciesMs().empty()) {
    std::vector<double> sorted = seeker->LatenciesMs();
    std::sort(sorted.begin(), sorted.end());
    std::cout << "seek latency:   " << Seconds(sorted[sorted.size() / 2], "%.2f ms") << " median, "
              << Seconds(sorted.back(), "%.2f ms") << " max over " << sorted.size()
              << " seeks\n";
  }
  return kExitSuccess;
}
