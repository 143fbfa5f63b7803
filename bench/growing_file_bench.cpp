// A recording played while it is still being written. A writer in this process appends the
// first S seconds of a real AMR or ADTS file as a recorder does: it holds the file open for
// writing, sharing reading only (CreateFileW, GENERIC_WRITE, FILE_SHARE_READ), writes 2 s at
// once, then every 100 ms the bytes that 100 ms of the file take (so that chunks cut frames
// in two), and closes its handle at the end. Right after the first 2 s, the source filter is
// loaded with the file and run in a graph into a renderer that plays at real time. Figures:
// how far behind the live end (the audio of the frames written whole so far) each sample is
// when the renderer plays it; the time from the writer's close to EC_COMPLETE, of which the
// settle time is by design; the EC_LENGTH_CHANGED events; the final duration against the
// written file's. Figures only; nothing is asserted.
//
//   growing_file_bench [--seconds S] FILE...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/held.h"
#include "bench/loaded_filter.h"
#include "bench/spread.h"
#include "formats/adts_frame.h"
#include "formats/amr_format.h"
#include "platform/graph/filter_graph.h"
#include "platform/graph/real_time_sink.h"
#include "streaming/walk_pacer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
constexpr auto kChunkPeriod = std::chrono::milliseconds(100);
constexpr REFERENCE_TIME kChunkMedia = kUnitsPerSecond / 10;
constexpr REFERENCE_TIME kHeadStart = 2 * kUnitsPerSecond;
// How long after the writer's close the end of stream may take before the run counts as hung.
constexpr DWORD kCompleteTimeoutMs = 30000;

double Seconds(REFERENCE_TIME t) { return static_cast<double>(t) / kUnitsPerSecond; }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The head of a real file up to the first frame that ends at or after the length asked for,
// with every frame's end: its offset and its time.
struct Recording {
  const char* kind = "";
  std::vector<BYTE> bytes;
  std::vector<DWORD> frameEnds;
  std::vector<REFERENCE_TIME> frameEndTimes;

  REFERENCE_TIME Duration() const { return frameEndTimes.empty() ? 0 : frameEndTimes.back(); }
  // The audio of the frames that the first `size` bytes hold whole.
  REFERENCE_TIME WholeFramesIn(DWORD size) const {
    const auto whole =
        std::upper_bound(frameEnds.begin(), frameEnds.end(), size) - frameEnds.begin();
    return whole == 0 ? 0 : frameEndTimes[whole - 1];
  }
};

// Reads frame by frame through AMR (narrow-band or wideband) or ADTS frames from the start of
// the file. Empty when the file is neither, or shorter than one frame.
Recording ReadRecording(const std::string& path, REFERENCE_TIME length) {
  Recording r;
  std::ifstream in(path, std::ios::binary);
  // Makes sure the first `want` bytes are read; false at the end of the file.
  const auto have = [&](size_t want) {
    while (r.bytes.size() < want && in) {
      const size_t old = r.bytes.size();
      r.bytes.resize(old + 65536);
      in.read(reinterpret_cast<char*>(r.bytes.data() + old), 65536);
      r.bytes.resize(old + static_cast<size_t>(in.gcount()));
    }
    return r.bytes.size() >= want;
  };
  const AmrFormat* amr = nullptr;
  for (const AmrFormat* format : {&kAmrNarrowband, &kAmrWideband}) {
    if (have(format->magicBytes) &&
        std::memcmp(r.bytes.data(), format->magic, format->magicBytes) == 0) {
      amr = format;
    }
  }
  size_t offset = amr != nullptr ? amr->magicBytes : 0;
  r.kind = amr == &kAmrNarrowband ? "AMR-NB" : amr == &kAmrWideband ? "AMR-WB" : "ADTS";
  const size_t headerBytes = amr != nullptr ? 1 : kAdtsHeaderBytes;
  uint64_t aacSamples = 0;
  while (r.Duration() < length && have(offset + headerBytes)) {
    const BYTE* header = r.bytes.data() + offset;
    REFERENCE_TIME end = 0;
    size_t frameBytes = 0;
    if (amr != nullptr) {
      frameBytes = AmrFrameBytes(*amr, *header);
      end = r.Duration() + kAmrFrameDuration;
    } else {
      if (!IsAdtsFrameStart(header)) break;
      frameBytes = AdtsFrameLength(header);
      aacSamples += AdtsSampleCount(header);
      end = static_cast<REFERENCE_TIME>(aacSamples * kUnitsPerSecond / AdtsSampleRate(header));
    }
    if (!have(offset + frameBytes)) break;
    offset += frameBytes;
    r.frameEnds.push_back(static_cast<DWORD>(offset));
    r.frameEndTimes.push_back(end);
  }
  r.bytes.resize(r.frameEnds.empty() ? 0 : r.frameEnds.back());
  return r;
}

// The renderer, noting at each sample it plays how far the live end is ahead of it. At the
// render rather than at the arrival: the renderer holds the delivering thread until each
// sample's time, so arrivals are paced by playback too, a batch of ten ahead of it.
class CLiveEndSink final : public CRealTimeSink {
 public:
  explicit CLiveEndSink(const std::atomic<REFERENCE_TIME>& liveEnd)
      : CRealTimeSink(1.0), liveEnd_(liveEnd) {}

  std::vector<REFERENCE_TIME> Behind() const {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return behind_;
  }
  Clock::time_point LastRender() const {
    std::lock_guard<std::mutex> lock(m_dataLock);
    return lastRender_;
  }

 protected:
  // After the clock's wait: the sample plays now.
  HRESULT OnSample(IMediaSample* sample, LONG indexInCall, LONG callSize) override {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (sample->GetTime(&start, &stop) == S_OK) {
      behind_.push_back(liveEnd_.load() - (segmentStart_ + start));
    }
    lastRender_ = Clock::now();
    return CRealTimeSink::OnSample(sample, indexInCall, callSize);
  }
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    segmentStart_ = start;
    CRealTimeSink::OnNewSegment(start, stop, rate);
  }

 private:
  const std::atomic<REFERENCE_TIME>& liveEnd_;
  // Under m_dataLock.
  REFERENCE_TIME segmentStart_ = 0;
  std::vector<REFERENCE_TIME> behind_;
  Clock::time_point lastRender_;
};

// The source filter loaded with the file and connected to the renderer. The graph goes first,
// so that it lets go of both filters before their holders do.
struct Player {
  Player(const std::filesystem::path& path, const std::atomic<REFERENCE_TIME>& liveEnd)
      : source(path, &loadTime) {
    if (source.loadResult != S_OK) return;
    sink.reset(new CLiveEndSink(liveEnd));
    sink->AddRef();
    ok = graph.AddFilter(source.Base(), WSTR("source")) == S_OK &&
         graph.AddFilter(sink.get(), WSTR("sink")) == S_OK &&
         graph.ConnectFilters(source.Base(), sink.get()) == S_OK;
    IMediaSeeking* s = nullptr;
    if (ok && SUCCEEDED(source.filter->GetPin(0)->QueryInterface(IID_IMediaSeeking,
                                                                 reinterpret_cast<void**>(&s)))) {
      seeking.reset(s);
    }
    ok = ok && seeking != nullptr;
  }
  ~Player() { graph.Stop(); }

  REFERENCE_TIME Duration() const {
    REFERENCE_TIME duration = 0;
    seeking->GetDuration(&duration);
    return duration;
  }

  Clock::duration loadTime{};
  LoadedFilter source;
  Held<CLiveEndSink> sink;
  CFilterGraph graph;
  Held<IMediaSeeking> seeking;
  bool ok = false;
};

// Where chunk n of the writer ends: n times the bytes 100 ms of the recording take on average,
// so that chunk ends fall anywhere in a frame.
DWORD ChunkEnd(const Recording& r, size_t n) {
  const double perChunk = static_cast<double>(r.bytes.size()) * kChunkMedia / r.Duration();
  return static_cast<DWORD>(std::min<double>(r.bytes.size(), std::round(perChunk * n)));
}

bool Append(HANDLE file, const Recording& r, DWORD from, DWORD to) {
  DWORD wrote = 0;
  return WriteFile(file, r.bytes.data() + from, to - from, &wrote, nullptr) && wrote == to - from;
}

Spread SpreadInSeconds(const std::vector<REFERENCE_TIME>& times) {
  std::vector<double> seconds;
  for (const REFERENCE_TIME t : times) seconds.push_back(Seconds(t));
  return SpreadOf(std::move(seconds));
}

int MeasureFile(const std::string& path, double seconds) {
  const Recording r = ReadRecording(path, static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond));
  if (r.Duration() <= kHeadStart) {
    std::printf("%s: no AMR or ADTS frames from its start for more than 2 s\n", path.c_str());
    return 1;
  }
  const std::filesystem::path live =
      std::filesystem::temp_directory_path() /
      ("growing_file_bench_" + std::to_string(std::random_device{}()) +
       std::filesystem::path(path).extension().string());
  const std::u16string liveName = live.u16string();
  HANDLE file = CreateFileW(liveName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("%s: cannot be made\n", live.string().c_str());
    return 1;
  }
  const size_t chunks = static_cast<size_t>((r.Duration() + kChunkMedia - 1) / kChunkMedia);
  const size_t headChunks = static_cast<size_t>(kHeadStart / kChunkMedia);
  std::atomic<REFERENCE_TIME> liveEnd{0};
  const Clock::time_point writerStart = Clock::now();
  bool wroteAll = Append(file, r, 0, ChunkEnd(r, headChunks));
  liveEnd = r.WholeFramesIn(ChunkEnd(r, headChunks));
  const REFERENCE_TIME headStart = liveEnd;

  int failed = 0;
  {
    Player p(live, liveEnd);
    if (!p.ok || FAILED(p.graph.Run())) {
      std::printf("%s: the graph could not be built or run (Load answered 0x%08lx)\n", path.c_str(),
                  static_cast<unsigned long>(p.source.loadResult));
      CloseHandle(file);
      std::filesystem::remove(live);
      return 1;
    }
    Clock::time_point closed;
    // How far the filter's duration, which grows as it walks what arrives, is behind the
    // live end. (How far its reader is behind says less: at 1x with a head start, the queue's
    // bound on what waits for the renderer holds the reader back.)
    std::vector<REFERENCE_TIME> durationBehind;
    std::thread writer([&] {
      for (size_t n = headChunks + 1; n <= chunks; ++n) {
        std::this_thread::sleep_until(writerStart + (n - headChunks) * kChunkPeriod);
        durationBehind.push_back(liveEnd.load() - p.Duration());
        wroteAll = Append(file, r, ChunkEnd(r, n - 1), ChunkEnd(r, n)) && wroteAll;
        liveEnd = r.WholeFramesIn(ChunkEnd(r, n));
      }
      CloseHandle(file);
      closed = Clock::now();
    });
    writer.join();

    const bool completed = p.graph.WaitForEvent(EC_COMPLETE, kCompleteTimeoutMs);
    REFERENCE_TIME duration = 0;
    p.seeking->GetDuration(&duration);
    Clock::time_point completeAt{};
    int lengthChanges = 0;
    int lengthChangesAfterClose = 0;
    std::optional<Clock::time_point> lastLengthChange;
    Clock::duration closestLengthChanges = Clock::duration::max();
    for (const GraphEvent& e : p.graph.Events()) {
      if (e.code == EC_COMPLETE) completeAt = e.arrived;
      if (e.code != EC_LENGTH_CHANGED) continue;
      ++lengthChanges;
      if (e.arrived > closed) ++lengthChangesAfterClose;
      if (lastLengthChange) {
        closestLengthChanges = std::min(closestLengthChanges, e.arrived - *lastLengthChange);
      }
      lastLengthChange = e.arrived;
    }
    const SinkFigures figures = p.sink->Figures();
    const Spread behind = SpreadInSeconds(p.sink->Behind());
    const double settle = Seconds(kSettleTime);
    const Spread known = SpreadInSeconds(durationBehind);

    std::printf(
        "%s: %s, %.3f s (%zu frames, %zu bytes) written, %.3f s of it before Load "
        "(Load %.1f ms)%s\n",
        std::filesystem::path(path).filename().string().c_str(), r.kind, Seconds(r.Duration()),
        r.frameEnds.size(), r.bytes.size(), Seconds(headStart), Seconds(p.loadTime) * 1000,
        wroteAll ? "" : " (a write failed)");
    std::printf("  behind the live end at each render:                median %.3f s, max %.3f s\n",
                behind.median, behind.max);
    std::printf("  the filter's duration behind it before each write: median %.3f s, max %.3f s\n",
                known.median, known.max);
    if (completed) {
      const double toComplete = Seconds(completeAt - closed);
      std::printf(
          "  writer's close to EC_COMPLETE: %.3f s, %.3f s beyond the %.0f s settle time "
          "(the last sample played %.3f s after the close)\n",
          toComplete, toComplete - settle, settle, Seconds(p.sink->LastRender() - closed));
    } else {
      std::printf("  no EC_COMPLETE within %.0f s of the writer's close\n",
                  kCompleteTimeoutMs / 1000.0);
      failed = 1;
    }
    std::printf("  EC_LENGTH_CHANGED: %d (%d after the close), the closest two %.3f s apart\n",
                lengthChanges, lengthChangesAfterClose,
                lengthChanges > 1 ? Seconds(closestLengthChanges) : 0.0);
    std::printf("  duration %.3f s against %.3f s written; %lld samples, %.3f s of audio played\n",
                Seconds(duration), Seconds(r.Duration()), static_cast<long long>(figures.samples),
                Seconds(p.sink->MediaRendered()));
  }
  std::filesystem::remove(live);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: growing_file_bench [--seconds S] FILE...\n");
    return 2;
  }
  std::printf(
      "A recording played at 1x while it is written: the first %.0f s of each file, 2 s of it "
      "before Load, then 100 ms of it every 100 ms\n",
      seconds);
  int failed = 0;
  for (const std::string& file : files) {
    failed |= MeasureFile(file, seconds);
    std::fflush(stdout);
  }
  return failed;
}
