// Four control threads drive one filter at random — Pause, Run, Stop, SetPositions (absolute,
// relative, past the end, below 0), SetRate and position reads — for a fixed number of
// operations from a fixed seed, while a sink holds every sample for a random time and lets
// them go in random order, or plays them in real time as a renderer does. A watchdog turns a
// hang into a failure that names what each thread was doing. Afterwards nothing is held,
// every region is free, no object is left, every frame that arrived was byte-exact and in
// place in its segment, and the filter still streams.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/fault_injection.h"
#include "tests/hardening/stress_sink.h"
#include "tests/integration/stream_rig.h"

namespace {

using stream_test::ExpectedStream;
using testing_support::TempFile;

constexpr int kControlThreads = 4;
constexpr int kOperationsPerThread = 150;
constexpr uint32_t kSeed = 20261231;
// No operation of any thread finishing for this long is a hang.
constexpr auto kStallLimit = std::chrono::seconds(90);

// An AMR file of 12.2 kbit/s frames, each carrying its index: ten regions' worth.
ExpectedStream IndexedAmr(size_t frames) {
  ExpectedStream s;
  s.file = {'#', '!', 'A', 'M', 'R', '\n'};
  for (size_t i = 0; i < frames; ++i) {
    const size_t offset = s.file.size();
    s.file.push_back(0x3C);
    for (uint8_t b : FrameIndexBytes(static_cast<uint32_t>(i))) s.file.push_back(b);
    for (size_t j = 5; j < 32; ++j) s.file.push_back(static_cast<uint8_t>(i * 7 + j));
    s.frames.push_back({offset, 32, stream_test::kAmrFrameSamples, 8000});
  }
  return s;
}

// An ADTS file at 44100 Hz larger than the filter's whole block, so that the window wraps
// round it; frames of two sizes and one or two raw data blocks, each carrying its index.
ExpectedStream IndexedAdts(size_t frames) {
  ExpectedStream s;
  for (size_t i = 0; i < frames; ++i) {
    testing_support::AdtsFrameOptions options;
    options.blocks = i % 3 == 0 ? 2 : 1;
    const size_t length = i % 5 == 0 ? 7000 : 5200;
    const size_t offset = s.file.size();
    const std::vector<uint8_t> header = testing_support::AdtsHeaderBytes(length, options);
    s.file.insert(s.file.end(), header.begin(), header.end());
    for (uint8_t b : FrameIndexBytes(static_cast<uint32_t>(i))) s.file.push_back(b);
    while (s.file.size() < offset + length) s.file.push_back(static_cast<uint8_t>((s.file.size() * 13) & 0x7F));
    s.frames.push_back({offset, length, options.blocks * 1024, 44100});
  }
  return s;
}

// What each control thread is doing, for the watchdog's report.
struct ThreadStatus {
  std::atomic<int> operation{-1};
  std::atomic<const char*> what{"not started"};
};

class Watchdog {
 public:
  Watchdog(std::array<ThreadStatus, kControlThreads>& status, std::atomic<uint64_t>& progress)
      : status_(status), progress_(progress), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(lock_);
    uint64_t seen = progress_.load();
    auto since = std::chrono::steady_clock::now();
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
      const uint64_t now = progress_.load();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - since < kStallLimit) continue;
      std::fprintf(stderr, "stress test hung: no operation finished for %lld s\n",
                   static_cast<long long>(kStallLimit.count()));
      for (int t = 0; t < kControlThreads; ++t) {
        std::fprintf(stderr, "  control thread %d: operation %d, %s\n", t,
                     status_[t].operation.load(), status_[t].what.load());
      }
      ADD_FAILURE() << "hang: see the threads' state above";
      std::fflush(nullptr);
      // The objects the threads are stuck in cannot be torn down.
      std::_Exit(1);
    }
  }

  std::array<ThreadStatus, kControlThreads>& status_;
  std::atomic<uint64_t>& progress_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// One random operation on the graph or on the pin's seeking interface.
void RandomOperation(std::mt19937& random, CFilterGraph& graph, IMediaSeeking* seeking,
                     REFERENCE_TIME duration, ThreadStatus& status) {
  const int pick = static_cast<int>(random() % 100);
  REFERENCE_TIME position = 0;
  HRESULT hr = S_OK;
  if (pick < 14) {
    status.what = "Run";
    hr = graph.Run();
  } else if (pick < 28) {
    status.what = "Pause";
    hr = graph.Pause();
  } else if (pick < 38) {
    status.what = "Stop";
    hr = graph.Stop();
  } else if (pick < 76) {
    DWORD flags = AM_SEEKING_AbsolutePositioning;
    const int kind = static_cast<int>(random() % 4);
    if (kind == 0) {
      status.what = "SetPositions absolute";
      position = static_cast<REFERENCE_TIME>(random() % static_cast<uint64_t>(duration));
    } else if (kind == 1) {
      status.what = "SetPositions relative";
      flags = AM_SEEKING_RelativePositioning;
      position = static_cast<REFERENCE_TIME>(random() % 100000000) - 50000000;
    } else if (kind == 2) {
      status.what = "SetPositions past the end";
      position = duration + static_cast<REFERENCE_TIME>(random() % 20000000);
    } else {
      status.what = "SetPositions below 0";
      position = -1 - static_cast<REFERENCE_TIME>(random() % 20000000);
    }
    hr = seeking->SetPositions(&position, flags, nullptr, AM_SEEKING_NoPositioning);
  } else if (pick < 86) {
    status.what = "SetRate";
    static const double kRates[] = {1.0, 0.5, 2.0, 1.5, 0.0, -1.0};
    const double rate = kRates[random() % 6];
    hr = seeking->SetRate(rate);
    // The stream cannot stand still or play backwards.
    if (rate <= 0.0) {
      EXPECT_EQ(hr, E_INVALIDARG) << rate;
      hr = S_OK;
    }
  } else {
    status.what = "position reads";
    REFERENCE_TIME current = 0;
    REFERENCE_TIME stop = 0;
    double rate = 0;
    hr = seeking->GetCurrentPosition(&current);
    if (SUCCEEDED(hr)) hr = seeking->GetPositions(&current, &stop);
    if (SUCCEEDED(hr)) hr = seeking->GetRate(&rate);
  }
  // The graph's state changes answer S_OK or S_FALSE; the seeking calls S_OK.
  EXPECT_TRUE(SUCCEEDED(hr)) << status.what.load() << ": " << std::hex << hr;
}

// Every sample after a new segment (and before the next flush or end of stream) is the next
// frame of the file, byte for byte, stamped as counted from the segment's first frame, only the
// first discontinuous; the segment ends at the stream's duration. Without `exactTimes` (the
// walk was still going, and a seek beyond it starts its segment at the time asked for, with
// the estimated duration as its stop) the frames only follow one another in time from 0.
::testing::AssertionResult IsConsistent(const std::vector<StressRecord>& records,
                                        const ExpectedStream& expected, size_t* samples,
                                        bool exactTimes = true) {
  bool inSegment = false;
  bool first = false;
  long previous = -1;
  REFERENCE_TIME previousStop = 0;
  size_t segmentFirst = 0;
  std::vector<REFERENCE_TIME> times;
  *samples = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const StressRecord& r = records[i];
    switch (r.kind) {
      case StressRecord::Kind::NewSegment:
        if (exactTimes && r.segmentStop != expected.Duration()) {
          return ::testing::AssertionFailure() << "record " << i << ": segment stops at "
                                               << r.segmentStop;
        }
        inSegment = true;
        first = true;
        break;
      case StressRecord::Kind::BeginFlush:
      case StressRecord::Kind::EndOfStream:
        inSegment = false;
        break;
      case StressRecord::Kind::EndFlush:
        break;
      case StressRecord::Kind::Sample: {
        ++*samples;
        if (!inSegment) {
          return ::testing::AssertionFailure() << "record " << i << ": a sample outside a segment";
        }
        if (!r.bytesMatch) {
          return ::testing::AssertionFailure()
                 << "record " << i << ": bytes of no frame (index " << r.frame << ")";
        }
        // Every segment counts its times from its first frame, which starts at 0, however it
        // began: a seek, a rewind, or a stopped stream going on where its peer stopped taking.
        if (first) {
          segmentFirst = static_cast<size_t>(r.frame);
          times = expected.SegmentTimes(segmentFirst);
        }
        if (!first && r.frame != previous + 1) {
          return ::testing::AssertionFailure()
                 << "record " << i << ": frame " << r.frame << " after frame " << previous;
        }
        const size_t at = static_cast<size_t>(r.frame) - segmentFirst;
        if (!exactTimes) {
          const REFERENCE_TIME length = times[at + 1] - times[at];
          const bool follows = first ? r.start == 0 : r.start == previousStop;
          if (!follows || r.stop - r.start < length - 1 || r.stop - r.start > length + 1 ||
              r.discontinuity != first) {
            return ::testing::AssertionFailure()
                   << "record " << i << ": frame " << r.frame << " " << r.start << ".." << r.stop
                   << " does not follow on from " << previousStop;
          }
          first = false;
          previous = r.frame;
          previousStop = r.stop;
          break;
        }
        if (r.start != times[at] || r.stop != times[at + 1] || r.discontinuity != first) {
          return ::testing::AssertionFailure()
                 << "record " << i << ": frame " << r.frame << " " << r.start << ".." << r.stop
                 << " in a segment from frame " << segmentFirst << ", want " << times[at] << ".."
                 << times[at + 1] << "; discontinuity " << r.discontinuity;
        }
        first = false;
        previous = r.frame;
        break;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct StressCase {
  const char* name;
  ExpectedStream (*make)();
  const char* suffix;
  size_t headerBytes;
  // Above 0: the sink plays in real time at this speed instead of holding samples.
  double speed = 0;
  // Above 0: every read is slowed down by this much per 64 KiB while the threads run, so that
  // the walk goes on through them (it is only there where the stand-in has fault switches).
  DWORD slowReadMicros = 0;
  // Fewer for a slow device, whose every read and seek takes its time.
  int operationsPerThread = kOperationsPerThread;
};

class StressTest : public ::testing::TestWithParam<StressCase> {};

void SlowReads([[maybe_unused]] DWORD microsecondsPer64KiB) {
#ifdef NORVANE_FAULT_INJECTION
  norvane::fault::DelayReads(microsecondsPer64KiB);
#endif
}

TEST_P(StressTest, RandomControlFromFourThreadsLeavesEverythingConsistent) {
  const StressCase& c = GetParam();
  ASSERT_EQ(CBaseObject::ObjectsActive(), 0);
  const ExpectedStream expected = c.make();
  const TempFile file(expected.file, c.suffix);
  uint32_t seed = kSeed;
  if (const char* text = std::getenv("NORVANE_STRESS_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NORVANE_STRESS_SEED repeats a run)");

  {
    filter_test::OwnedFilter source;
    HRESULT hr = S_OK;
    auto* sink = new CStressSink(&expected, c.headerBytes, seed, &hr, c.speed);
    sink->AddRef();
    {
      CFilterGraph graph;
      ASSERT_EQ(hr, S_OK);
      SlowReads(c.slowReadMicros);
      ASSERT_EQ(source.LoadAsAPlayer(file.Path()), S_OK);
      if (c.slowReadMicros == 0) {
        ASSERT_TRUE(source->WaitForWalk(INFINITE));
      }
      ASSERT_EQ(graph.AddFilter(source.BaseFilter(), WSTR("source")), S_OK);
      ASSERT_EQ(graph.AddFilter(sink, WSTR("sink")), S_OK);
      ASSERT_EQ(graph.ConnectFilters(source.BaseFilter(), sink), S_OK);
      auto* pin = static_cast<CReaderOutputPin*>(source->GetPin(0));
      IMediaSeeking* seeking = nullptr;
      ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);

      if (c.slowReadMicros > 0) {
        LONGLONG total = 0;
        LONGLONG walked = 0;
        static_cast<IAMOpenProgress*>(source.Get())->QueryProgress(&total, &walked);
        std::printf("%s: the walk has gone through %lld of %lld bytes as the threads start\n",
                    c.name, static_cast<long long>(walked), static_cast<long long>(total));
      }
      std::array<ThreadStatus, kControlThreads> status;
      std::atomic<uint64_t> progress{0};
      {
        Watchdog watchdog(status, progress);
        std::vector<std::thread> threads;
        for (int t = 0; t < kControlThreads; ++t) {
          threads.emplace_back([&, t] {
            std::mt19937 random(seed * 31 + static_cast<uint32_t>(t));
            for (int op = 0; op < c.operationsPerThread; ++op) {
              status[t].operation = op;
              RandomOperation(random, graph, seeking, expected.Duration(), status[t]);
              status[t].what = "between operations";
              ++progress;
              // A little streaming between commands, some of the time; one thread is slower.
              if (random() % 3 == 0) {
                const uint32_t most = t == 0 ? 20000 : 4000;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % most));
              }
            }
            status[t].what = "done";
          });
        }
        for (std::thread& thread : threads) thread.join();

        // Quiet again: everything the sink holds goes back, the graph stops.
        status[0].what = "final stop";
        sink->StopReleasing();
        EXPECT_EQ(graph.Stop(), S_OK);
        SlowReads(0);
        ++progress;
      }
      if (c.slowReadMicros > 0) {
        // The rest of the walk, which a stop may have ended: the next run takes it up.
        ASSERT_EQ(graph.Pause(), S_OK);
        EXPECT_TRUE(source->WaitForWalk(stream_test::kWaitMs));
        EXPECT_EQ(graph.Stop(), S_OK);
      }
      EXPECT_EQ(sink->HeldCount(), 0u);
      CSequentialAllocator* allocator = source->SequentialAllocator();
      EXPECT_EQ(allocator->FreeRegionCount(), allocator->RegionCount()) << "regions still held";
      EXPECT_EQ(allocator->WaitingCount(), 0);
      EXPECT_EQ(pin->OutputQueue(), nullptr);

      size_t samples = 0;
      EXPECT_TRUE(IsConsistent(sink->Records(), expected, &samples, c.slowReadMicros == 0));
      EXPECT_GT(samples, 0u);
      std::printf("%s: %zu samples arrived in %zu records\n", c.name, samples,
                  sink->Records().size());

      // The filter still streams: from the middle to the end, once.
      const size_t before = sink->Records().size();
      const size_t middle = expected.frames.size() / 2;
      REFERENCE_TIME start = expected.TimeOf(middle);
      ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
                S_OK);
      ASSERT_EQ(seeking->SetRate(1.0), S_OK);
      const LONG ends = sink->EndOfStreamCount();
      ASSERT_EQ(graph.Run(), S_OK);
      ASSERT_TRUE(sink->WaitForEndOfStream(stream_test::kWaitMs * 5, ends + 1));
      const std::vector<StressRecord> all = sink->Records();
      const std::vector<StressRecord> last(all.begin() + static_cast<ptrdiff_t>(before), all.end());
      ASSERT_EQ(last.size(), expected.frames.size() - middle + 2);
      EXPECT_EQ(last.front().kind, StressRecord::Kind::NewSegment);
      EXPECT_EQ(last.front().segmentStart, start);
      // Counted from the frame the seek landed on.
      const std::vector<REFERENCE_TIME> times = expected.SegmentTimes(middle);
      for (size_t i = 0; i + 2 < last.size(); ++i) {
        const StressRecord& r = last[i + 1];
        ASSERT_EQ(r.kind, StressRecord::Kind::Sample);
        EXPECT_TRUE(r.bytesMatch && r.frame == static_cast<long>(middle + i)) << "sample " << i;
        EXPECT_EQ(r.start, times[i]) << "sample " << i;
      }
      EXPECT_EQ(last.back().kind, StressRecord::Kind::EndOfStream);
      EXPECT_EQ(graph.Stop(), S_OK);
      seeking->Release();
    }
    sink->Release();
  }
  // The module could unload now: no framework object of the filter or the sink lives on.
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StressTest,
    ::testing::Values(StressCase{"Amr", [] { return IndexedAmr(20000); }, ".amr", 1},
                      StressCase{"Adts", [] { return IndexedAdts(1400); }, ".aac", 7},
                      // A renderer playing at its clock, fast enough for the run to pass
                      // through the file: reading is held back by media time, not regions.
                      StressCase{"AmrRealTime", [] { return IndexedAmr(20000); }, ".amr", 1, 200},
                      StressCase{"AdtsRealTime", [] { return IndexedAdts(1400); }, ".aac", 7, 50}
#ifdef NORVANE_FAULT_INJECTION
                      // A slow device: the walk goes on through the seeks and stops.
                      ,
                      StressCase{"AmrRealTimeSlowWalk", [] { return IndexedAmr(20000); }, ".amr",
                                 1, 200, 10000, 60},
                      StressCase{"AdtsRealTimeSlowWalk", [] { return IndexedAdts(1400); },
                                 ".aac", 7, 50, 4000, 60}
#endif
                      ),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
