// Playback as a player does it: the source filter streaming into a renderer that plays each
// sample at its time (CRealTimeSink), measured on real files given on the command line. For
// each file, in a fresh process: how far reading runs ahead of playback, the samples alive,
// the process's resident memory against the process before Load, seeking while playing
// (SetPositions to the first sample of the new segment) and stopping while playing (the
// graph's Stop and the filter's own). Then many filters playing one file in one process.
// Figures only; nothing is asserted.
//
//   playback_bench [--seconds S] [--filters N] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/held.h"
#include "bench/loaded_filter.h"
#include "bench/process_usage.h"
#include "bench/spread.h"
#include "filter/audio_source_filter.h"
#include "platform/graph/filter_graph.h"
#include "platform/graph/real_time_sink.h"
#include "streaming/region_sample_counts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kWaitMs = 30000;
constexpr int kSeeks = 50;
constexpr int kStops = 10;
constexpr const char* kChildFlag = "--measure-in-this-process";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One source filter loaded with a file and connected to a real-time renderer in a graph. The
// graph goes first, so that it lets go of both filters before their holders do.
struct Player {
  explicit Player(const std::filesystem::path& path, double speed) : source(path) {
    if (source.loadResult != S_OK) return;
    sink.reset(new CRealTimeSink(speed));
    sink->AddRef();
    ok = graph.AddFilter(source.Base(), WSTR("source")) == S_OK &&
         graph.AddFilter(sink.get(), WSTR("sink")) == S_OK &&
         graph.ConnectFilters(source.Base(), sink.get()) == S_OK;
    if (!ok) return;
    IPin* pin = source.filter->GetPin(0);
    IMediaSeeking* s = nullptr;
    if (pin != nullptr && SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)))) {
      seeking.reset(s);
    }
    IMemInputPin* input = nullptr;
    IMemAllocator* allocator = nullptr;
    IRegionSampleCounts* c = nullptr;
    if (SUCCEEDED(sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
      if (SUCCEEDED(input->GetAllocator(&allocator))) {
        if (SUCCEEDED(allocator->QueryInterface(IID_IRegionSampleCounts, reinterpret_cast<void**>(&c)))) {
          counts.reset(c);
        }
        allocator->Release();
      }
      input->Release();
    }
    ok = seeking != nullptr && counts != nullptr;
  }
  ~Player() { graph.Stop(); }

  LONG AliveSamples() const {
    LONG alive = 0;
    LONG most = 0;
    counts->GetSampleCounts(&alive, &most);
    return alive;
  }
  LONG MostAliveSamples() const {
    LONG alive = 0;
    LONG most = 0;
    counts->GetSampleCounts(&alive, &most);
    return most;
  }
  // Media time the reader has reached in the stream (read from the streaming thread's state
  // without a lock: a figure, not a check).
  REFERENCE_TIME ReadPosition() const {
    const StreamState& s = source.filter->State();
    // AMR frames are 20 ms each; an AAC stream keeps its own media time.
    return s.isAmr ? REFERENCE_TIME{s.frameIndex} * 200000 : s.streamTime;
  }

  LoadedFilter source;
  Held<CRealTimeSink> sink;
  Held<IRegionSampleCounts> counts;
  CFilterGraph graph;
  Held<IMediaSeeking> seeking;
  bool ok = false;
};

// One file in this process: plays `seconds` at real time watching read-ahead and samples,
// then seeks, then stops. Prints one line of figures.
int MeasureFile(const std::string& path, double seconds) {
  const int64_t beforeLoadKb = ReadProcessUsage().residentKb;
  Player p(path, 1.0);
  if (!p.ok) {
    std::printf("%s: the graph could not be built\n", path.c_str());
    return 1;
  }
  REFERENCE_TIME duration = 0;
  p.seeking->GetDuration(&duration);

  // Playing from the start: the most that reading runs ahead of the renderer.
  if (FAILED(p.graph.Run()) || !p.sink->WaitForFirstSample(1, kWaitMs)) return 1;
  REFERENCE_TIME mostAhead = 0;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    mostAhead = std::max(mostAhead, p.ReadPosition() - p.sink->Position());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const ProcessUsage playing = ReadProcessUsage();
  const LONG mostAlive = p.MostAliveSamples();

  // Seeks while playing, 100 ms of playback apart.
  std::mt19937_64 places(7);
  std::uniform_int_distribution<LONGLONG> place(0, duration * 95 / 100);
  std::vector<double> seekMs;
  for (int i = 0; i < kSeeks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LONGLONG target = place(places);
    const LONG segment = p.sink->Segments() + 1;
    const Clock::time_point began = Clock::now();
    if (FAILED(p.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning))) {
      return 1;
    }
    const auto first = p.sink->WaitForFirstSample(segment, kWaitMs);
    if (!first) return 1;
    seekMs.push_back(Ms(*first - began));
  }

  // Stops while playing: the graph's (renderer first, as a graph stops), then the filter's
  // own while the renderer goes on playing.
  std::vector<double> graphStopMs;
  std::vector<double> filterStopMs;
  IBaseFilter* source = p.source.Base();
  for (int i = 0; i < kStops; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Clock::time_point began = Clock::now();
    p.graph.Stop();
    graphStopMs.push_back(Ms(Clock::now() - began));
    if (FAILED(p.graph.Run())) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    began = Clock::now();
    source->Stop();
    filterStopMs.push_back(Ms(Clock::now() - began));
    p.graph.Stop();
    if (FAILED(p.graph.Run())) return 1;
  }
  p.graph.Stop();

  const Spread seek = SpreadOf(seekMs);
  const Spread graphStop = SpreadOf(graphStopMs);
  const Spread filterStop = SpreadOf(filterStopMs);
  std::printf("%-28s %8.0f s %9.2f s %7ld %8.1f %8.1f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n",
              std::filesystem::path(path).filename().string().c_str(),
              static_cast<double>(duration) / 1e7, static_cast<double>(mostAhead) / 1e7,
              static_cast<long>(mostAlive), playing.residentKb / 1024.0,
              (playing.peakResidentKb - beforeLoadKb) / 1024.0, seek.median, seek.max,
              graphStop.median, graphStop.max, filterStop.median, filterStop.max);
  return 0;
}

// `count` filters playing `path` at real time in this process for `seconds`.
int MeasureMany(const std::string& path, int count, double seconds) {
  const int64_t beforeLoadKb = ReadProcessUsage().residentKb;
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < count; ++i) {
    players.push_back(std::make_unique<Player>(path, 1.0));
    if (!players.back()->ok || FAILED(players.back()->graph.Run())) {
      std::printf("%s: filter %d could not play\n", path.c_str(), i);
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long alive = 0;
  for (const auto& p : players) alive += p->AliveSamples();
  const ProcessUsage usage = ReadProcessUsage();
  const Clock::time_point began = Clock::now();
  players.clear();
  const double teardownMs = Ms(Clock::now() - began);
  std::printf("%d filters on %s: resident %.1f MB (%.1f MB over the process before Load, "
              "peak %.1f MB), %ld samples alive, all stopped and gone in %.0f ms\n",
              count, std::filesystem::path(path).filename().string().c_str(),
              usage.residentKb / 1024.0, (usage.residentKb - beforeLoadKb) / 1024.0,
              usage.peakResidentKb / 1024.0, alive, teardownMs);
  return 0;
}

int RunChild(const std::string& self, const std::string& args) {
  const std::string command = "'" + self + "' " + kChildFlag + " " + args;
  std::fflush(stdout);
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == kChildFlag) {
    if (argc == 5 && std::string(argv[2]) == "file") return MeasureFile(argv[3], std::atof(argv[4]));
    if (argc == 6 && std::string(argv[2]) == "many") {
      return MeasureMany(argv[3], std::atoi(argv[4]), std::atof(argv[5]));
    }
    return 2;
  }
  double seconds = 5;
  int filters = 200;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--filters" && i + 1 < argc) {
      filters = std::atoi(argv[++i]);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: playback_bench [--seconds S] [--filters N] FILE...\n");
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::printf("Real-time playback, one fresh process per file: %.0f s played, then %d seeks "
              "100 ms apart, then %d stops of each kind\n",
              seconds, kSeeks, kStops);
  std::printf("%-28s %10s %11s %7s %8s %8s %17s %17s %17s\n", "file", "duration", "read-ahead",
              "samples", "RSS_MB", "+load_MB", "seek ms med/max", "graph stop med/max",
              "filter stop med/max");
  int failed = 0;
  for (const std::string& file : files) {
    failed |= RunChild(self, "file '" + file + "' " + std::to_string(seconds));
  }
  std::printf("\nMany filters in one process, each playing at real time for %.0f s:\n", seconds);
  failed |= RunChild(self, "many '" + files.back() + "' " + std::to_string(filters) + " " +
                               std::to_string(seconds));
  return failed;
}
