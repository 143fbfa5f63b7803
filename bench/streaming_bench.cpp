// End to end: long AMR and ADTS files loaded by the source filter and streamed through the
// platform graph into a counting sink. Prints the open walk's time, the streaming rate from
// Run to EC_COMPLETE, the latency of a seek while running, and what the process used (peak
// resident memory in a fresh process, allocations, read calls, CPU). Figures only; nothing is
// asserted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/held.h"
#include "bench/loaded_filter.h"
#include "bench/process_usage.h"
#include "bench/timed_counting_sink.h"
#include "filter/audio_source_filter.h"
#include "platform/graph/filter_graph.h"
#include "streaming/sequential_allocator.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempFile;

// Long enough that a stream which stopped would show, short of hanging the run.
constexpr DWORD kWaitMs = 120000;

// The filter reads into one block of 100 regions of 64000 bytes; only a file well beyond it
// makes the source wait for regions that downstream holds.
constexpr double kBlockBytes = 100 * 64000.0;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A generated file on disk and what streaming it must deliver.
struct BenchFile {
  std::string name;
  std::unique_ptr<TempFile> file;
  LONGLONG frames = 0;
  LONGLONG frameBytes = 0;  // the sum of every frame's length: what the sink receives
  double mediaSeconds = 0;
};

template <class Builder>
void Describe(BenchFile& out, const Builder& builder, const char* suffix) {
  for (const testing_support::WrittenFrame& frame : builder.Frames()) {
    out.frameBytes += static_cast<LONGLONG>(frame.length);
  }
  out.frames = static_cast<LONGLONG>(builder.Frames().size());
  out.file = std::make_unique<TempFile>(builder.Bytes(), suffix);
}

// `minutes` of 12.2 kbit/s AMR: 3000 frames of 32 bytes a minute, about 96 kB.
BenchFile Amr(const char* name, int minutes) {
  BenchFile out;
  out.name = name;
  testing_support::AmrFileBuilder builder;
  builder.Frames(7, static_cast<size_t>(minutes) * 3000);
  Describe(out, builder, ".amr");
  out.mediaSeconds = static_cast<double>(out.frames) * 0.02;
  return out;
}

// `minutes` of ADTS at 44100 Hz stereo, one raw data block per frame (1024 samples), frame
// lengths spread evenly over [shortest, longest] as a variable-rate encoder writes them.
BenchFile Adts(const char* name, int minutes, uint32_t shortest, uint32_t longest) {
  BenchFile out;
  out.name = name;
  const auto frames = static_cast<size_t>(minutes * 60.0 * 44100 / 1024 + 1);
  std::mt19937 lengths(2024);
  std::uniform_int_distribution<uint32_t> length(shortest, longest);
  testing_support::AdtsFileBuilder builder;
  for (size_t i = 0; i < frames; ++i) builder.Frame(length(lengths));
  Describe(out, builder, ".aac");
  out.mediaSeconds = static_cast<double>(out.frames) * 1024.0 / 44100.0;
  return out;
}

// The loaded filter connected to a timed counting sink in a graph. The graph goes first, so
// that it lets go of both filters before their holders do.
struct StreamGraph {
  explicit StreamGraph(const std::filesystem::path& path, bool holdSamples = false)
      : source(path), sink(NewSink(holdSamples)) {
    ok = source.loadResult == S_OK && graph.AddFilter(source.Base(), WSTR("source")) == S_OK &&
         graph.AddFilter(sink.get(), WSTR("sink")) == S_OK &&
         graph.ConnectFilters(source.Base(), sink.get()) == S_OK;
  }
  ~StreamGraph() { graph.Stop(); }

  static CTimedCountingSink* NewSink(bool holdSamples) {
    auto* sink = new CTimedCountingSink(holdSamples);
    sink->AddRef();
    return sink;
  }

  LoadedFilter source;
  Held<CTimedCountingSink> sink;
  CFilterGraph graph;
  bool ok = false;
};

// A reading of the process's usage and of its allocations, on either side of what is
// measured. Reading the usage allocates, so the allocations are read nearer to the measured
// span; the usage readings make a few read calls, measured once at start-up and taken off.
struct UsageReading {
  static UsageReading Before() {
    UsageReading r;
    r.usage = ReadProcessUsage();
    r.allocations = AllocationsSoFar();
    return r;
  }
  static UsageReading After() {
    UsageReading r;
    r.allocations = AllocationsSoFar();
    r.usage = ReadProcessUsage();
    return r;
  }
  ProcessUsage usage;
  AllocationCount allocations;
};

struct UsageDelta {
  void Add(const UsageReading& before, const UsageReading& after) {
    allocations += after.allocations.calls - before.allocations.calls;
    allocatedBytes += after.allocations.bytes - before.allocations.bytes;
    const uint64_t calls = after.usage.readCalls - before.usage.readCalls;
    const uint64_t bytes = after.usage.readBytes - before.usage.readBytes;
    readCalls += calls > readingCalls ? calls - readingCalls : 0;
    readBytes += bytes > readingBytes ? bytes - readingBytes : 0;
    cpuSeconds += after.usage.cpuSeconds - before.usage.cpuSeconds;
    contextSwitches += after.usage.contextSwitches - before.usage.contextSwitches;
  }
  uint64_t allocations = 0;
  uint64_t allocatedBytes = 0;
  uint64_t readCalls = 0;
  uint64_t readBytes = 0;
  double cpuSeconds = 0;
  uint64_t contextSwitches = 0;

  // The read calls and bytes that one pair of readings costs.
  static inline uint64_t readingCalls = 0;
  static inline uint64_t readingBytes = 0;
};

void MeasureReadingCost() {
  const ProcessUsage first = ReadProcessUsage();
  const ProcessUsage second = ReadProcessUsage();
  UsageDelta::readingCalls = second.readCalls - first.readCalls;
  UsageDelta::readingBytes = second.readBytes - first.readBytes;
}

// Load: the filter's whole load sequence, whose open walk visits every frame header once.
void LoadBench(benchmark::State& state, const BenchFile& file) {
  UsageDelta used;
  double seconds = 0;
  for (auto _ : state) {
    Clock::duration took{};
    const UsageReading before = UsageReading::Before();
    LoadedFilter loaded(file.file->Path(), &took);
    const UsageReading after = UsageReading::After();
    if (loaded.loadResult != S_OK ||
        static_cast<LONGLONG>(loaded.filter->State().frameCount) != file.frames) {
      state.SkipWithError("the load failed or counted other frames");
      return;
    }
    used.Add(before, after);
    const double s = std::chrono::duration<double>(took).count();
    seconds += s;
    state.SetIterationTime(s);
  }
  const auto runs = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(std::filesystem::file_size(file.file->Path()));
  state.counters["frames/s"] = static_cast<double>(file.frames) * runs / seconds;
  state.counters["MB/s"] = bytes * runs / seconds / 1e6;
  state.counters["reads"] = static_cast<double>(used.readCalls) / runs;
  state.counters["allocs"] = static_cast<double>(used.allocations) / runs;
}

// Streaming: Run to EC_COMPLETE, every frame of the file through the pin's queue to the sink.
void StreamBench(benchmark::State& state, const BenchFile& file) {
  UsageDelta used;
  double seconds = 0;
  double firstSampleSeconds = 0;
  double stopSeconds = 0;
  for (auto _ : state) {
    StreamGraph g(file.file->Path());
    if (!g.ok) {
      state.SkipWithError("the graph could not be built");
      return;
    }
    const UsageReading before = UsageReading::Before();
    const Clock::time_point began = Clock::now();
    const HRESULT run = g.graph.Run();
    const bool completed = SUCCEEDED(run) && g.graph.WaitForEvent(EC_COMPLETE, kWaitMs);
    const Clock::time_point ended = Clock::now();
    const UsageReading after = UsageReading::After();
    g.graph.Stop();
    const Clock::time_point stopped = Clock::now();

    const SinkFigures figures = g.sink->Figures();
    const auto first = g.sink->WaitForFirstSample(1, 0);
    if (!completed || !first || figures.samples != file.frames ||
        figures.bytes != file.frameBytes || figures.endOfStreams != 1) {
      state.SkipWithError("the stream did not deliver the file's frames exactly once");
      return;
    }
    used.Add(before, after);
    const double s = SecondsBetween(began, ended);
    seconds += s;
    firstSampleSeconds += SecondsBetween(began, *first);
    stopSeconds += SecondsBetween(ended, stopped);
    state.SetIterationTime(s);
  }
  const auto runs = static_cast<double>(state.iterations());
  const double frames = static_cast<double>(file.frames) * runs;
  state.counters["frames/s"] = frames / seconds;
  state.counters["MB/s"] = static_cast<double>(file.frameBytes) * runs / seconds / 1e6;
  state.counters["x_realtime"] = file.mediaSeconds * runs / seconds;
  state.counters["first_ms"] = firstSampleSeconds / runs * 1e3;
  state.counters["stop_ms"] = stopSeconds / runs * 1e3;
  state.counters["allocs/frame"] = static_cast<double>(used.allocations) / frames;
  // Per run, not per frame: the bytes are mostly the block of regions, allocated once.
  state.counters["allocMB/run"] = static_cast<double>(used.allocatedBytes) / runs / 1e6;
  state.counters["reads"] = static_cast<double>(used.readCalls) / runs;
  state.counters["KB/read"] =
      used.readCalls ? static_cast<double>(used.readBytes) / 1024.0 / used.readCalls : 0;
  state.counters["ctxsw/frame"] = static_cast<double>(used.contextSwitches) / frames;
  state.counters["cpu/wall"] = used.cpuSeconds / seconds;
}

// Whether a seek finds the source streaming freely or waiting for regions.
enum class Downstream { Flowing, HoldingEverything };

// Waits until the source's worker waits for a region, or the stream has ended.
bool WaitForWorkerToWait(const StreamGraph& g) {
  CSequentialAllocator* allocator = g.source.filter->SequentialAllocator();
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (allocator->WaitingCount() == 0) {
    if (g.sink->EndOfStreamCount() > 0 || Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Seek while running: SetPositions through the pin's IMediaSeeking at a random place, timed
// to the arrival of the first sample of the new segment. Downstream either releases every
// sample at once, so that each seek comes while the stream from the one before is still being
// delivered, or holds every sample until the flush, so that each seek finds the worker
// waiting for a region of the full block, as in playback at the speed of a renderer.
void SeekBench(benchmark::State& state, const BenchFile& file, Downstream downstream) {
  const bool holding = downstream == Downstream::HoldingEverything;
  StreamGraph g(file.file->Path(), holding);
  IMediaSeeking* seeking = nullptr;
  IPin* pin = g.ok ? g.source.filter->GetPin(0) : nullptr;
  if (pin == nullptr ||
      FAILED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
    state.SkipWithError("no seeking on the pin");
    return;
  }
  const Held<IMediaSeeking> held(seeking);
  if (FAILED(g.graph.Run()) || !g.sink->WaitForFirstSample(1, kWaitMs)) {
    state.SkipWithError("the stream did not start");
    return;
  }

  // Held, the stream after every target must still fill the block, with room to spare.
  const double bytes = static_cast<double>(std::filesystem::file_size(file.file->Path()));
  const double reach = holding ? 1.0 - 1.5 * kBlockBytes / bytes : 0.95;
  std::mt19937_64 places(7);
  std::uniform_int_distribution<LONGLONG> place(
      0, static_cast<LONGLONG>(file.mediaSeconds * reach * 1e7));
  std::vector<double> latencies;
  double callSeconds = 0;
  for (auto _ : state) {
    if (holding && !WaitForWorkerToWait(g)) {
      state.SkipWithError("the source never waited for a region");
      return;
    }
    LONGLONG target = place(places);
    const LONG segment = g.sink->Segments() + 1;
    const Clock::time_point began = Clock::now();
    const HRESULT hr = seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning);
    const Clock::time_point returned = Clock::now();
    const auto first = g.sink->WaitForFirstSample(segment, kWaitMs);
    if (FAILED(hr) || !first) {
      state.SkipWithError("the seek delivered nothing");
      return;
    }
    const double latency = SecondsBetween(began, *first);
    latencies.push_back(latency);
    callSeconds += SecondsBetween(began, returned);
    state.SetIterationTime(latency);
  }
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    return latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))] * 1e6;
  };
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p90_us"] = percentile(0.9);
  state.counters["max_us"] = latencies.back() * 1e6;
  state.counters["call_us"] = callSeconds / static_cast<double>(latencies.size()) * 1e6;
}

// Peak resident memory, taken in a fresh process for each file so that no earlier run's heap
// counts: the process re-runs itself with kPeakFlag, streams the file once and prints its
// resident size before the load, its peak, and the samples delivered.
constexpr const char* kPeakFlag = "--measure-peak-in-this-process";

// Flowing: to EC_COMPLETE with every sample released at once. Held: every sample held, until
// the worker waits for a region of the full block (or the file has ended).
int MeasurePeakInThisProcess(const std::string& mode, const std::filesystem::path& path) {
  const bool holding = mode == "held";
  const int64_t startKb = ReadProcessUsage().residentKb;
  StreamGraph g(path, holding);
  if (!g.ok || FAILED(g.graph.Run())) return 1;
  const bool reached = holding ? WaitForWorkerToWait(g) || g.sink->EndOfStreamCount() > 0
                               : g.graph.WaitForEvent(EC_COMPLETE, kWaitMs);
  if (!reached) return 1;
  const ProcessUsage usage = ReadProcessUsage();
  std::printf("%lld %lld %lld\n", static_cast<long long>(startKb),
              static_cast<long long>(usage.peakResidentKb),
              static_cast<long long>(g.sink->Figures().samples));
  return 0;
}

void PrintPeakMemory(const std::vector<BenchFile>& files) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::printf("\nPeak resident memory, one fresh process per line "
              "(VmHWM; growth over VmRSS before Load)\n");
  std::printf("%-22s %-8s %9s %9s %10s %9s\n", "file", "sink", "start_MB", "peak_MB", "growth_MB",
              "samples");
  for (const BenchFile& f : files) {
    for (const char* mode : {"flowing", "held"}) {
      const std::string command = "'" + self + "' " + kPeakFlag + " " + mode + " '" +
                                  f.file->Path().string() + "'";
      long long startKb = 0;
      long long peakKb = 0;
      long long samples = 0;
      FILE* child = popen(command.c_str(), "r");
      const bool read = child != nullptr &&
                        std::fscanf(child, "%lld %lld %lld", &startKb, &peakKb, &samples) == 3;
      const bool succeeded = child != nullptr && pclose(child) == 0 && read;
      if (!succeeded) {
        std::printf("%-22s %-8s the measuring process failed\n", f.name.c_str(), mode);
        continue;
      }
      std::printf("%-22s %-8s %9.1f %9.1f %10.1f %9lld\n", f.name.c_str(), mode, startKb / 1024.0,
                  peakKb / 1024.0, (peakKb - startKb) / 1024.0, samples);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kPeakFlag) {
    return MeasurePeakInThisProcess(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Made once, before any figure is taken, and removed at the end.
  std::vector<BenchFile> files;
  files.push_back(Amr("amr_12k2_30min", 30));
  files.push_back(Amr("amr_12k2_5h", 300));  // a long recording, far beyond the block
  files.push_back(Adts("adts_44k1_60min_low", 60, 30, 70));
  files.push_back(Adts("adts_44k1_30min_128k", 30, 300, 440));
  for (const BenchFile& f : files) {
    std::printf("%-22s %7lld frames %10lld bytes %7.0f s of media\n", f.name.c_str(),
                static_cast<long long>(f.frames),
                static_cast<long long>(std::filesystem::file_size(f.file->Path())), f.mediaSeconds);
  }
  MeasureReadingCost();

  for (const BenchFile& f : files) {
    benchmark::RegisterBenchmark(("load/" + f.name).c_str(),
                                 [&f](benchmark::State& s) { LoadBench(s, f); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("stream/" + f.name).c_str(),
                                 [&f](benchmark::State& s) { StreamBench(s, f); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("seek_running/" + f.name).c_str(),
        [&f](benchmark::State& s) { SeekBench(s, f, Downstream::Flowing); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    if (static_cast<double>(std::filesystem::file_size(f.file->Path())) >= 2 * kBlockBytes) {
      benchmark::RegisterBenchmark(
          ("seek_backpressure/" + f.name).c_str(),
          [&f](benchmark::State& s) { SeekBench(s, f, Downstream::HoldingEverything); })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintPeakMemory(files);
  benchmark::Shutdown();
  return 0;
}
