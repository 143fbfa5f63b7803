// A downstream filter that keeps its samples: the worker waits for the region it needs, a
// flush or a stop frees it, a source stopped on its own waits until the samples come back,
// and a filter released while it streams lives until its peer lets go, then ends its worker
// first. A renderer that plays in real time holds the reader a bounded stretch ahead.
#include <gtest/gtest.h>

#include "platform/graph/gated_sink.h"
#include "platform/graph/real_time_sink.h"
#include "streaming/region_sample_counts.h"
#include "streaming/sequential_allocator.h"
#include "tests/integration/stream_rig.h"

namespace {

using filter_test::LeakCheckedTest;
using stream_test::AfterLastEndFlush;
using stream_test::ExpectedStream;
using stream_test::IsDeliveryFrom;
using stream_test::kWaitMs;
using stream_test::StreamRig;
using testing_support::TempFile;

class BackPressureTest : public LeakCheckedTest {
 protected:
  // Runs the graph with the sink keeping every sample until the worker waits for a region.
  void RunUntilTheWorkerWaits(StreamRig& rig) {
    ASSERT_TRUE(rig.ok);
    rig.sink->HoldSamples();
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForWorkerToWait());
    EXPECT_EQ(rig.sink->EndOfStreamCount(), 0);
    // The worker can take every region before the queue's thread has delivered a sample.
    EXPECT_TRUE(stream_test::WaitUntil([&] { return rig.sink->SampleCount() > 0; }));
    EXPECT_LT(rig.sink->SampleCount(), expected.frames.size());
  }

  const ExpectedStream expected = stream_test::FromAdtsBuilder(stream_test::LargeAdts());
  TempFile file{expected.file, ".aac"};
};

TEST_F(BackPressureTest, HeldSamplesMakeTheWorkerWaitAndAFlushFreesIt) {
  StreamRig rig(file.Path());
  RunUntilTheWorkerWaits(rig);

  rig.sink->StopHolding();
  const size_t target = 900;
  EXPECT_EQ(rig.SeekTo(expected.TimeOf(target)), S_OK);
  EXPECT_EQ(rig.sink->HeldCount(), 0u);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  EXPECT_TRUE(IsDeliveryFrom(AfterLastEndFlush(rig.sink->Records()), expected, target,
                             expected.TimeOf(target), target));
}

TEST_F(BackPressureTest, ASeekToTheEndWhileTheWorkerWaitsEndsTheStreamAtOnce) {
  StreamRig rig(file.Path());
  RunUntilTheWorkerWaits(rig);

  EXPECT_EQ(rig.SeekTo(expected.Duration()), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  const std::vector<SinkRecord> after = AfterLastEndFlush(rig.sink->Records());
  ASSERT_EQ(after.size(), 2u) << rig.sink->EventString().substr(rig.sink->EventString().size() - 300);
  EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(after[1].kind, SinkRecord::Kind::EndOfStream);
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
}

TEST_F(BackPressureTest, StoppingWhileSamplesAreHeldNeitherDeadlocksNorLosesARegion) {
  StreamRig rig(file.Path());
  RunUntilTheWorkerWaits(rig);

  // The sink stops first and lets go of what it holds, as a renderer does.
  EXPECT_EQ(stream_test::WithinDeadline<HRESULT>("the graph's Stop",
                                                 [&] { return rig.graph.Stop(); }),
            S_OK);
  EXPECT_FALSE(rig.source->StreamThread()->ThreadExists());
  EXPECT_EQ(rig.sink->HeldCount(), 0u);
  CSequentialAllocator* allocator = rig.Allocator();
  EXPECT_EQ(allocator->FreeRegionCount(), allocator->RegionCount());
  EXPECT_EQ(allocator->WindowLength(), 0);

  // The stream goes on at the first frame the sink did not take.
  const size_t taken = rig.sink->SampleCount();
  rig.sink->StopHolding();
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, taken, expected.TimeOf(taken), taken));
}

TEST_F(BackPressureTest, ASourceStoppedWhileItsSinkStillHoldsWaitsForTheSamples) {
  // A sink that is not stopped keeps its samples; the worker cannot get its region, so the
  // source's Stop returns only once they come back.
  StreamRig rig(file.Path());
  RunUntilTheWorkerWaits(rig);

  auto stop = std::make_shared<std::packaged_task<HRESULT()>>(
      [&] { return rig.source.BaseFilter()->Stop(); });
  std::future<HRESULT> stopped = stop->get_future();
  std::thread stopper([stop] { (*stop)(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "Stop returned while the regions were still held";

  rig.sink->StopHolding();
  rig.sink->ReleaseAllHeld();
  if (stopped.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
    ADD_FAILURE() << "Stop did not return after the samples came back";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  stopper.join();
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_FALSE(rig.source->StreamThread()->ThreadExists());
}

// The source filter with the fixture's file, connected to a sink that keeps each delivery at
// its gate, as a renderer keeps a batch while it plays it.
struct GatedRig {
  explicit GatedRig(const std::filesystem::path& path) {
    HRESULT hr = S_OK;
    sink = new CGatedSink(nullptr, &hr);
    sink->AddRef();
    source = std::make_unique<filter_test::OwnedFilter>();
    ok = hr == S_OK && source->Load(path) == S_OK &&
         graph.AddFilter(source->BaseFilter(), WSTR("source")) == S_OK &&
         graph.AddFilter(sink, WSTR("sink")) == S_OK &&
         graph.ConnectFilters(source->BaseFilter(), sink) == S_OK;
  }
  ~GatedRig() {
    sink->Open();
    graph.Stop();
    if (source) graph.RemoveFilter(source->BaseFilter());
    graph.RemoveFilter(sink);
    EXPECT_TRUE(stream_test::WaitUntil([] { return !COutputQueue::ThreadsStillEnding(); }));
    sink->Release();
  }
  GatedRig(const GatedRig&) = delete;
  GatedRig& operator=(const GatedRig&) = delete;

  CReaderOutputPin* Pin() const { return static_cast<CReaderOutputPin*>((*source)->GetPin(0)); }
  IBaseFilter* Source() const { return source->BaseFilter(); }

  // The graph runs until a delivery waits at the sink's gate; then the source stops on its
  // own, which must return while the delivery is still held.
  void RunThenStopTheSourceAlone() {
    ASSERT_TRUE(ok);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_TRUE(sink->WaitForHeldUp(1, kWaitMs));
    EXPECT_EQ(stream_test::WithinDeadline<HRESULT>("the source's Stop", [&] { return Source()->Stop(); }),
              S_OK);
    EXPECT_EQ(sink->HeldUp(), 1) << "the delivery ended before the stop returned";
    EXPECT_EQ(Pin()->OutputQueue(), nullptr);
    EXPECT_TRUE(COutputQueue::ThreadsStillEnding());
  }

  CFilterGraph graph;
  CGatedSink* sink = nullptr;
  std::unique_ptr<filter_test::OwnedFilter> source;
  bool ok = false;
};

// A source stopped on its own while its renderer plays does not wait for the batch being
// played: the renderer still gets the rest of it, and the next run's first delivery comes only
// after it, a new segment at the frame after that batch, which counts as taken.
TEST_F(BackPressureTest, ASourceStoppedWhileItsRendererPlaysABatchReturnsAndTheNextRunFollowsIt) {
  GatedRig rig(file.Path());
  rig.RunThenStopTheSourceAlone();

  ASSERT_EQ(rig.Source()->Run(0), S_OK);
  ASSERT_NE(rig.Pin()->OutputQueue(), nullptr);
  // The new run's segment and frames are queued; a queue that did not wait for the held
  // delivery would have passed them on by now.
  ASSERT_TRUE(stream_test::WaitUntil([&] { return rig.Pin()->OutputQueue()->QueuedSamples() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.sink->Overlaps(), 0);
  EXPECT_EQ(rig.sink->HeldUp(), 1);

  rig.sink->Open();
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(rig.sink->Overlaps(), 0);
  const std::vector<SinkRecord> records = rig.sink->Records();
  // The first run: its segment and the frames from the first on, the held batch the last of
  // them; then the second run.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().kind, SinkRecord::Kind::NewSegment);
  size_t next = 1;
  while (next < records.size() && records[next].kind == SinkRecord::Kind::Sample) {
    EXPECT_EQ(expected.FrameAt(records[next].start), next - 1) << "record " << next;
    ++next;
  }
  EXPECT_GE(next, 2u) << "the held batch did not arrive";
  ASSERT_LT(next, records.size());
  const std::vector<SinkRecord> second(records.begin() + static_cast<ptrdiff_t>(next),
                                       records.end());
  ASSERT_GE(second.size(), 2u);
  const size_t first = next - 1;
  EXPECT_TRUE(IsDeliveryFrom(second, expected, first, expected.TimeOf(first), first));
}

// Samples that come back after the filter has gone find their allocators still there: they
// live until the last sample is released.
TEST_F(BackPressureTest, ADeliveryHeldPastTheFiltersReleaseLetsItsMemoryGoWhenItEnds) {
  GatedRig rig(file.Path());
  rig.sink->HoldThroughStop(true);
  rig.RunThenStopTheSourceAlone();
  const LONG withFilter = CBaseObject::ObjectsActive();

  // The sink stopped and disconnected, nothing holds the filter any more.
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  ASSERT_EQ(rig.graph.RemoveFilter(rig.Source()), S_OK);
  rig.source.reset();
  EXPECT_LT(CBaseObject::ObjectsActive(), withFilter) << "the filter did not go";
  EXPECT_EQ(rig.sink->HeldUp(), 1);
  EXPECT_TRUE(COutputQueue::ThreadsStillEnding());

  // The stopped sink refuses the batch; its samples go back to the allocators, which go too.
  rig.sink->Open();
  EXPECT_TRUE(stream_test::WaitUntil([] { return !COutputQueue::ThreadsStillEnding(); }));
  EXPECT_EQ(rig.sink->SampleCount(), 0u);
}

// A connected peer holds the source's pin, and through it the filter: releasing the filter
// while it streams leaves it streaming until the peer's owner disconnects the peer. The filter
// goes then, and ends its worker before anything of it is torn down.
TEST_F(BackPressureTest, AFilterReleasedWhileConnectedGoesWithItsPeersReferenceAndEndsItsWorkerFirst) {
  for (bool sinkStopsFirst : {false, true}) {
    SCOPED_TRACE(sinkStopsFirst ? "the sink stopped first" : "the sink still running");
    HRESULT hr = S_OK;
    CRecordingSink* sink = new CRecordingSink(nullptr, &hr);
    sink->AddRef();
    ASSERT_EQ(hr, S_OK);
    const LONG before = CBaseObject::ObjectsActive();
    auto source = std::make_unique<filter_test::OwnedFilter>();
    ASSERT_EQ(source->Load(file.Path()), S_OK);
    IPin* output = (*source)->GetPin(0);
    ASSERT_EQ(output->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(source->BaseFilter()->Run(0), S_OK);
    ASSERT_TRUE(sink->WaitForSamples(20, kWaitMs));
    if (sinkStopsFirst) {
      ASSERT_EQ(sink->Stop(), S_OK);
    }

    source.reset();
    EXPECT_GT(CBaseObject::ObjectsActive(), before) << "the peer's reference keeps the filter";
    if (!sinkStopsFirst) {
      // The stream goes on to its end.
      EXPECT_TRUE(sink->WaitForEndOfStream(kWaitMs));
      EXPECT_EQ(sink->SampleCount(), expected.frames.size());
      EXPECT_EQ(sink->InputPin()->Disconnect(), VFW_E_NOT_STOPPED);
    }
    EXPECT_EQ(sink->Stop(), S_OK);
    stream_test::WithinDeadline<HRESULT>("disconnecting the last holder of the filter",
                                         [&] { return sink->InputPin()->Disconnect(); });
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
    IPin* peer = nullptr;
    EXPECT_EQ(sink->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    sink->Release();
  }
}

}  // namespace

// A renderer that plays in real time takes one sample at a time, at its time: the reader
// stays a bounded stretch of media time ahead of it, whatever the bit rate and frame length,
// and a stop or a seek while it plays finds the worker ready to answer.
struct PacedCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* suffix;
  // The most samples the bounds allow alive at once: the batches the queue's thread has taken
  // (one of them in the renderer's hands), the samples the queue may hold (its list of 50, or
  // two seconds of frames, whichever is less) and the samples being gathered. While the
  // renderer keeps pace the thread takes, and the pin gathers, one batch at a time; the bound
  // allows for the several at once that a renderer running late (it then takes samples at
  // once) may cause on a loaded machine.
  LONG mostAlive;
};

void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }

std::vector<PacedCase> PacedCases() {
  // 12.2 kbit/s AMR, 20 ms frames: the list of 50 binds first.
  testing_support::AmrFileBuilder amr;
  amr.Frames(7, 30000);
  // AAC at 8000 Hz, 128 ms frames: two seconds are 16 frames, fewer than the list.
  testing_support::AdtsFrameOptions slow;
  slow.samplingIndex = 11;
  slow.channels = 1;
  testing_support::AdtsFileBuilder aac;
  aac.Frames(3000, 200, slow);
  constexpr LONG kGathered = static_cast<LONG>(CReaderOutputPin::kGatheredSamples);
  constexpr LONG kTaken = COutputQueue::kMostBatchesPerTake * 10;
  return {{"Amr", amr.Bytes(), ".amr", kTaken + 50 + kGathered},
          {"SlowAac", aac.Bytes(), ".aac", kTaken + 17 + kGathered}};
}

class PacedPlaybackTest : public LeakCheckedTest, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedPlaybackTest, ReadingStaysAFewSecondsAheadAndStopAndSeekAnswerAtOnce) {
  const PacedCase& c = GetParam();
  TempFile file(c.file, c.suffix);
  filter_test::OwnedFilter source;
  ASSERT_EQ(source.Load(file.Path()), S_OK);
  CRealTimeSink* sink = new CRealTimeSink(1.0);
  sink->AddRef();
  {
    CFilterGraph graph;
    ASSERT_EQ(graph.AddFilter(source.BaseFilter(), WSTR("source")), S_OK);
    ASSERT_EQ(graph.AddFilter(sink, WSTR("sink")), S_OK);
    ASSERT_EQ(graph.ConnectFilters(source.BaseFilter(), sink), S_OK);
    IMemAllocator* allocator = nullptr;
    IRegionSampleCounts* counts = nullptr;
    CReaderOutputPin* pin = static_cast<CReaderOutputPin*>(source->GetPin(0));
    IMemInputPin* input = nullptr;
    ASSERT_EQ(sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)),
              S_OK);
    ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
    input->Release();
    ASSERT_EQ(allocator->QueryInterface(IID_IRegionSampleCounts, reinterpret_cast<void**>(&counts)),
              S_OK);
    allocator->Release();

    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_TRUE(sink->WaitForFirstSample(1, kWaitMs));
    // Unbounded, reading would have run through the whole file by now (30000 frames take a
    // few milliseconds); a guard wait, nothing is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    LONG alive = 0;
    LONG most = 0;
    ASSERT_EQ(counts->GetSampleCounts(&alive, &most), S_OK);
    EXPECT_LE(most, c.mostAlive);
    EXPECT_LT(sink->Figures().samples, 200);
    // The regions held stay few: the window of one fill, which is short (8 regions at most)
    // for a renderer, not the long fills that a peer taking samples at once gets, and the
    // regions under the samples alive (fewer than 12 of either file's regions).
    constexpr LONG kMostRegionsHeld = 20;
    CSequentialAllocator* regions = source->SequentialAllocator();
    EXPECT_LE(regions->RegionCount() - regions->FreeRegionCount(), kMostRegionsHeld);

    // A seek while it plays starts the new segment; the filter's own stop, while the
    // renderer still plays, ends the worker.
    const REFERENCE_TIME middle = 600'000'000;
    LONGLONG start = middle;
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    const LONG segment = sink->Segments() + 1;
    EXPECT_EQ(stream_test::WithinDeadline<HRESULT>("SetPositions", [&] {
                return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning);
              }),
              S_OK);
    seeking->Release();
    EXPECT_TRUE(sink->WaitForFirstSample(segment, kWaitMs));
    EXPECT_EQ(stream_test::WithinDeadline<HRESULT>("the filter's Stop",
                                                   [&] { return source.BaseFilter()->Stop(); }),
              S_OK);
    EXPECT_FALSE(source->StreamThread()->ThreadExists());
    counts->Release();
    EXPECT_EQ(graph.Stop(), S_OK);
  }
  sink->Release();
}

INSTANTIATE_TEST_SUITE_P(Files, PacedPlaybackTest, ::testing::ValuesIn(PacedCases()),
                         [](const ::testing::TestParamInfo<PacedCase>& info) {
                           return std::string(info.param.name);
                         });
