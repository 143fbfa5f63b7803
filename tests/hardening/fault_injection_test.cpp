// Failing resources under the whole filter, through the platform's test-only fault switches
// and this executable's nothrow operator new: every allocation that loading and starting the
// stream make, the media sample of one frame, the media type copies, ReadFile failing or
// reading short in the middle of a stream, a file that shrinks, threads that cannot be made.
// Each gives a reported failure, or a stream that is whole, or one that ends cleanly early;
// none crashes, hangs, leaks or delivers a wrong byte, and the filter streams again after.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "formats/media_subtypes.h"
#include "platform/dshow/media_sample.h"
#include "platform/dshow/media_type.h"
#include "platform/win32/fault_injection.h"
#include "tests/hardening/allocation_faults.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/formats/support/recording_frame_sink.h"
#include "tests/formats/support/stream_driver.h"
#include "tests/hardening/hardening_rig.h"

namespace {

using hardening::FirstFrames;
using hardening::GraphRig;
using hardening::IsDelivery;
using stream_test::ExpectedStream;
using stream_test::kWaitMs;
using testing_support::AdtsFileBuilder;
using testing_support::TempFile;
namespace fault = norvane::fault;

// A guard against a hang only; nothing is timed.
constexpr int kMaxFailurePoints = 400;

class FaultTest : public filter_test::LeakCheckedTest {
 protected:
  ~FaultTest() override {
    fault::Reset();
    allocation_faults::Reset();
  }
};

struct TestFile {
  explicit TestFile(const testing_support::AmrFileBuilder& builder)
      : file(builder.Bytes(), ".amr"), expected(stream_test::FromAmrBuilder(builder)) {}
  explicit TestFile(const AdtsFileBuilder& builder)
      : file(builder.Bytes(), ".aac"), expected(stream_test::FromAdtsBuilder(builder)) {}
  TempFile file;
  ExpectedStream expected;
};

AdtsFileBuilder SmallAdts() {
  testing_support::AdtsFrameOptions withCrc;
  withCrc.crc = true;
  AdtsFileBuilder builder;
  builder.Frames(30, 371).Frames(5, 129, withCrc).Frames(20, 402);
  return builder;
}

// Waits until nothing more can arrive: a worker that runs with an output queue ends by
// sending the end of the stream through it; one without a queue ends at the end of the file,
// delivering nowhere; one that could not start does nothing.
bool WaitUntilQuiet(GraphRig& rig) {
  const bool queued = rig.Pin()->OutputQueue() != nullptr;
  return stream_test::WaitUntil([&rig, queued] {
    if (rig.source->StreamThread()->State() != CStreamThread::Running) return true;
    return queued ? rig.sink->EndOfStreamCount() > 0 : rig.source->IsEndOfStream() != FALSE;
  });
}

size_t SampleCount(const std::vector<SinkRecord>& records) {
  size_t count = 0;
  for (const SinkRecord& r : records) count += r.kind == SinkRecord::Kind::Sample ? 1 : 0;
  return count;
}

// Stops, clears the sink and runs the file again with no fault armed: it must stream whole.
void ExpectStreamsWholeAgain(GraphRig& rig, const ExpectedStream& expected) {
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  rig.sink->Clear();
  const LONG ends = rig.sink->EndOfStreamCount();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, ends + 1));
  EXPECT_TRUE(IsDelivery(rig.sink->Records(), expected, FirstFrames(expected.frames.size())));
}

TEST_F(FaultTest, LoadAnswersOrCopesWhenEachOfItsAllocationsFails) {
  for (const auto& file : {TestFile(filter_test::AmrMixed()), TestFile(SmallAdts())}) {
    int points = 0;
    for (int n = 0;; ++n) {
      ASSERT_LT(n, kMaxFailurePoints);
      GraphRig rig;
      allocation_faults::FailOnThisThread(n);
      const HRESULT hr = rig.Load(file.file.Path());
      const bool hit = allocation_faults::Failed() > 0;
      allocation_faults::Reset();
      if (!hit) {
        EXPECT_EQ(hr, S_OK);
        break;
      }
      ++points;
      SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
      if (n == 0) {
        // The copy of the name comes first; nothing is loaded.
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(rig.source->GetPinCount(), 0);
      } else {
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
      }
      if (hr == S_OK) {
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.graph.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
        EXPECT_TRUE(IsDelivery(rig.sink->Records(), file.expected,
                               FirstFrames(file.expected.frames.size())));
      } else {
        EXPECT_TRUE(SUCCEEDED(rig.source.BaseFilter()->Pause()));
        EXPECT_EQ(rig.source.BaseFilter()->Stop(), S_OK);
      }
    }
    // The two name copies, the allocator, the pin and its name at least.
    EXPECT_GE(points, 5);
  }
}

TEST_F(FaultTest, StartingTheStreamDeliversAllOrNothingWhenEachAllocationFails) {
  const TestFile file(filter_test::AmrMixed());
  int points = 0;
  for (int n = 0;; ++n) {
    ASSERT_LT(n, kMaxFailurePoints);
    GraphRig rig;
    ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
    ASSERT_EQ(rig.Connect(), S_OK);
    // The output queue, the allocator's block, its samples and region table, the threads'
    // own: all are made on the thread that pauses the filter. The sink goes first, as the
    // graph orders it, and the graph's own allocations are not failed.
    ASSERT_EQ(rig.sink->Pause(), S_OK);
    allocation_faults::FailOnThisThread(n);
    const HRESULT paused = rig.source.BaseFilter()->Pause();
    const bool hit = allocation_faults::Failed() > 0;
    allocation_faults::Reset();
    SCOPED_TRACE("allocation " + std::to_string(n) + (hit ? " failed" : " made"));
    // Pause answers S_OK all the same; a worker that cannot start is reported to the graph.
    EXPECT_EQ(paused, S_OK);
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(WaitUntilQuiet(rig)) << "queue " << (rig.Pin()->OutputQueue() != nullptr)
                                     << ", worker " << rig.source->StreamThread()->State()
                                     << ", " << rig.sink->Records().size() << " records";
    if (rig.source->StreamThread()->State() != CStreamThread::Running) {
      EXPECT_GE(rig.ErrorEvents(), 1u) << "a worker that could not start went unreported";
    }
    if (!hit) {
      ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
      EXPECT_TRUE(IsDelivery(rig.sink->Records(), file.expected,
                             FirstFrames(file.expected.frames.size())));
      break;
    }
    ++points;
    ASSERT_EQ(rig.graph.Stop(), S_OK);
    const std::vector<SinkRecord> records = rig.sink->Records();
    if (!records.empty()) {
      EXPECT_TRUE(IsDelivery(records, file.expected, FirstFrames(file.expected.frames.size())));
    }
    EXPECT_TRUE(rig.AllRegionsFree());
    ExpectStreamsWholeAgain(rig, file.expected);
    if (HasFailure()) break;
  }
  // The queue, the block, a hundred samples and the region table.
  EXPECT_GE(points, 100);
}

// The output queue is the first thing the pause makes: when it cannot be made the pin cannot
// deliver, so the graph hears why, once, and the worker reads nothing into nowhere.
TEST_F(FaultTest, APinThatCannotActivateIsReportedAndNothingIsRead) {
  const TestFile file(filter_test::AmrMixed());
  GraphRig rig;
  ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
  ASSERT_EQ(rig.Connect(), S_OK);
  ASSERT_EQ(rig.sink->Pause(), S_OK);
  allocation_faults::FailOnThisThread(0);
  EXPECT_EQ(rig.source.BaseFilter()->Pause(), S_OK);
  ASSERT_EQ(allocation_faults::Failed(), 1);
  allocation_faults::Reset();
  ASSERT_EQ(rig.Pin()->OutputQueue(), nullptr) << "the failed allocation was not the queue";

  std::vector<LONG_PTR> reasons;
  for (const GraphEvent& e : rig.graph.Events()) {
    if (e.code == EC_ERRORABORT) reasons.push_back(e.param1);
  }
  EXPECT_EQ(reasons, std::vector<LONG_PTR>{E_OUTOFMEMORY});
  EXPECT_FALSE(rig.source->StreamThread()->ThreadExists());
  ASSERT_EQ(rig.graph.Run(), S_OK);
  EXPECT_TRUE(rig.sink->Records().empty());
  EXPECT_EQ(rig.ErrorEvents(), 1u);

  // Once the queue can be made, a stop and a new run stream the whole file.
  ExpectStreamsWholeAgain(rig, file.expected);
}

struct SampleFailureCase {
  const char* name;
  bool sinkHolds;   // no sample comes back to the pin's pool before the failure
  int successes;    // samples made before the one that fails
};

class SampleFailureTest : public FaultTest,
                          public ::testing::WithParamInterface<SampleFailureCase> {};

TEST_P(SampleFailureTest, LosesOnlyTheFrameWhoseSampleCouldNotBeMade) {
  const SampleFailureCase& c = GetParam();
  const TestFile file(filter_test::AmrMixed());
  GraphRig rig;
  ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
  ASSERT_EQ(rig.Connect(), S_OK);
  if (c.sinkHolds) rig.sink->HoldSamples();
  // The samples of the filter's own allocator are made on this thread as the graph starts;
  // those of the frames on the worker's.
  allocation_faults::FailOfSizeElsewhere(sizeof(CMediaSample), c.successes);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(allocation_faults::Failed(), 1);
  allocation_faults::Reset();

  std::vector<size_t> frames = FirstFrames(file.expected.frames.size());
  frames.erase(frames.begin() + c.successes);
  EXPECT_TRUE(IsDelivery(rig.sink->Records(), file.expected, frames));
  EXPECT_EQ(rig.ErrorEvents(), 0u);
  rig.sink->StopHolding();
  rig.sink->ReleaseAllHeld();
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  EXPECT_TRUE(rig.AllRegionsFree());
}

INSTANTIATE_TEST_SUITE_P(WrapRegion, SampleFailureTest,
                         ::testing::Values(SampleFailureCase{"FirstFrame", false, 0},
                                           SampleFailureCase{"FourthFrameWhileHeld", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The media type every AMR file is offered with, as a decoder would accept it.
AM_MEDIA_TYPE AmrType() {
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_SAMR;
  type.formattype = FORMAT_WaveFormatEx;
  return type;
}

TEST_F(FaultTest, MediaTypeCopiesThatFailNeverOfferATypeWithoutItsFormatBlock) {
  const TestFile file(filter_test::AmrMixed());
  const AM_MEDIA_TYPE accepted = AmrType();
  bool failedOnce = false;
  bool connectedLast = false;
  // Load copies the type into the pin; connecting copies it again, for the proposal and for
  // the connection.
  for (int phase = 0; phase < 2; ++phase) {
    for (int n = 0; n < 8; ++n) {
      SCOPED_TRACE((phase == 0 ? "load, " : "connect, ") + std::to_string(n) + " copies made");
      filter_test::OwnedFilter source;
      HRESULT hr = S_OK;
      auto* sink = new CRecordingSink(&accepted, &hr);
      sink->AddRef();
      {
        CFilterGraph graph;
        ASSERT_EQ(hr, S_OK);
        if (phase == 0) fault::FailAfter(fault::Call::CoTaskMemAlloc, n);
        const HRESULT load = source.Load(file.file.Path());
        if (phase == 1) fault::FailAfter(fault::Call::CoTaskMemAlloc, n);
        HRESULT connect = E_FAIL;
        if (load == S_OK) {
          graph.AddFilter(source.BaseFilter(), WSTR("source"));
          graph.AddFilter(sink, WSTR("sink"));
          connect = graph.ConnectFilters(source.BaseFilter(), sink);
        }
        fault::Reset();
        failedOnce = failedOnce || load != S_OK || connect != S_OK;
        connectedLast = connect == S_OK;
        EXPECT_TRUE(load == S_OK || load == S_FALSE || load == E_OUTOFMEMORY) << std::hex << load;
        if (connect == S_OK) {
          AM_MEDIA_TYPE connection{};
          ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&connection), S_OK);
          EXPECT_EQ(connection.cbFormat, 22u);
          ASSERT_NE(connection.pbFormat, nullptr);
          const BYTE block[22] = {2, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
          EXPECT_EQ(std::vector<BYTE>(connection.pbFormat, connection.pbFormat + 22),
                    std::vector<BYTE>(block, block + 22));
          FreeMediaType(connection);
          ASSERT_EQ(graph.Run(), S_OK);
          ASSERT_TRUE(sink->WaitForEndOfStream(kWaitMs));
          EXPECT_TRUE(IsDelivery(sink->Records(), file.expected,
                                 FirstFrames(file.expected.frames.size())));
        }
        stream_test::WithinDeadline<HRESULT>("the graph's Stop", [&graph] { return graph.Stop(); });
      }
      sink->Release();
    }
    EXPECT_TRUE(connectedLast) << "enough copies let the connection through";
  }
  EXPECT_TRUE(failedOnce);
}

TEST_F(FaultTest, GetCurFileGivesNoNameWhenItsCopyFails) {
  const TestFile file(filter_test::AmrMixed());
  filter_test::OwnedFilter source;
  ASSERT_EQ(source.Load(file.file.Path()), S_OK);
  fault::FailAfter(fault::Call::CoTaskMemAlloc, 0);
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(source.FileSource()->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(name, nullptr);
  fault::Reset();
  ASSERT_EQ(source.FileSource()->GetCurFile(&name, nullptr), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), file.file.Path().u16string());
  CoTaskMemFree(name);
}

TEST_F(FaultTest, AFillReadsNothingMoreAfterAReadFails) {
  // The fill's first read fails and the next would succeed: the fill ends with the error and
  // delivers nothing, rather than going on from a place in the file it cannot be sure of.
  const AdtsFileBuilder file = AdtsFileBuilder().Frames(100, 371);
  testing_support::OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  testing_support::RecordingFrameSink sink;
  fault::FailOnceAfter(fault::Call::ReadFile, 0);
  ULONG used = 1;
  EXPECT_EQ(testing_support::ReadOnce(stream.state, sink, 20000, &used),
            HRESULT_FROM_WIN32(ERROR_READ_FAULT));
  EXPECT_EQ(used, 0u);
  EXPECT_TRUE(sink.Frames().empty());
}

struct ReadFaultCase {
  const char* name;
  std::function<void()> arm;
  // Whether every frame still arrives; otherwise a prefix arrives, then the end of stream.
  bool whole;
};

const ReadFaultCase kReadFaults[] = {
    {"ReadsShortAfterTheFirst", [] { fault::ShortReadAfter(1, 5); }, true},
    {"FirstReadFails", [] { fault::FailAfter(fault::Call::ReadFile, 0); }, false},
    {"ReadsFailAfterTheFirst", [] { fault::FailAfter(fault::Call::ReadFile, 1); }, false},
    {"ReadFailsPartWay",
     [] {
       fault::ShortReadAfter(0, 1000);
       fault::FailAfter(fault::Call::ReadFile, 20);
     },
     false},
};

class ReadFaultTest : public FaultTest,
                      public ::testing::WithParamInterface<std::tuple<ReadFaultCase, bool>> {};

TEST_P(ReadFaultTest, EndsTheStreamWithTheFramesReadReportsAFailedReadAndStreamsAgainAfter) {
  const auto& [c, amr] = GetParam();
  const TestFile file = amr ? TestFile(filter_test::Amr12200(4000))
                            : TestFile(AdtsFileBuilder().Frames(400, 400));
  GraphRig rig;
  ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
  ASSERT_EQ(rig.Connect(), S_OK);
  c.arm();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  fault::Reset();

  const std::vector<SinkRecord> records = rig.sink->Records();
  const size_t delivered = SampleCount(records);
  if (c.whole) {
    EXPECT_EQ(delivered, file.expected.frames.size());
  } else {
    EXPECT_LT(delivered, file.expected.frames.size());
  }
  // The segment, the frames read whole (none when the first read failed), the end of the
  // stream: a frame whose read was cut does not go out.
  EXPECT_TRUE(IsDelivery(records, file.expected, FirstFrames(delivered)));
  // A read that fails is an error of the stream, reported once with the read's error before
  // the end of the stream; one that only comes short is not.
  std::vector<LONG_PTR> reasons;
  for (const GraphEvent& e : rig.graph.Events()) {
    if (e.code == EC_ERRORABORT) reasons.push_back(e.param1);
  }
  if (c.whole) {
    EXPECT_TRUE(reasons.empty());
  } else {
    EXPECT_EQ(reasons, std::vector<LONG_PTR>{HRESULT_FROM_WIN32(ERROR_READ_FAULT)});
  }
  ExpectStreamsWholeAgain(rig, file.expected);
}

INSTANTIATE_TEST_SUITE_P(ReadFile, ReadFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kReadFaults), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Amr" : "Adts");
                         });

TEST_F(FaultTest, AFileThatShrankAfterLoadingStreamsWhatItStillHolds) {
  for (bool amr : {true, false}) {
    SCOPED_TRACE(amr ? "AMR" : "ADTS");
    const TestFile file = amr ? TestFile(filter_test::Amr12200(3000))
                              : TestFile(AdtsFileBuilder().Frames(300, 333));
    GraphRig rig;
    ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
    ASSERT_EQ(rig.Connect(), S_OK);
    const size_t newSize = file.expected.file.size() / 2 + 5;
    std::filesystem::resize_file(file.file.Path(), newSize);
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));

    // Only whole frames: the frame the cut goes through is not the stream's.
    size_t expected = 0;
    for (const auto& f : file.expected.frames) {
      if (f.offset + f.length <= newSize) ++expected;
    }
    EXPECT_TRUE(IsDelivery(rig.sink->Records(), file.expected, FirstFrames(expected)));
    EXPECT_EQ(rig.ErrorEvents(), 0u);
    ASSERT_EQ(rig.graph.Stop(), S_OK);
    EXPECT_TRUE(rig.AllRegionsFree());
  }
}

TEST_F(FaultTest, AFileThatShrinksWhileItStreamsEndsAfterTheFramesAlreadyRead) {
  const TestFile file(stream_test::LargeAdts());
  GraphRig rig;
  ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
  ASSERT_EQ(rig.Connect(), S_OK);
  rig.sink->HoldSamples();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  // Every region is filled and held: the worker waits for the first one to come back.
  ASSERT_TRUE(stream_test::WaitUntil([&rig] { return rig.Allocator()->WaitingCount() > 0; }));
  const size_t newSize = 3000000;
  std::filesystem::resize_file(file.file.Path(), newSize);
  rig.sink->StopHolding();
  rig.sink->ReleaseAllHeld();
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));

  const size_t delivered = SampleCount(rig.sink->Records());
  EXPECT_GT(delivered, newSize / 6000);  // frames read before the file shrank
  EXPECT_LT(delivered, file.expected.frames.size());
  EXPECT_TRUE(IsDelivery(rig.sink->Records(), file.expected, FirstFrames(delivered)));
  EXPECT_EQ(rig.ErrorEvents(), 0u);
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  EXPECT_TRUE(rig.AllRegionsFree());
}

TEST_F(FaultTest, NoThreadsMeansNothingStreamsUntilTheyCanBeMade) {
  const TestFile file(filter_test::AmrMixed());
  GraphRig rig;
  ASSERT_EQ(rig.Load(file.file.Path()), S_OK);
  ASSERT_EQ(rig.Connect(), S_OK);
  // Neither the output queue's thread nor the worker can be made.
  fault::FailAfter(fault::Call::CreateThread, 0);
  EXPECT_EQ(rig.graph.Run(), S_OK);
  fault::Reset();
  EXPECT_NE(rig.source->StreamThread()->State(), CStreamThread::Running);
  EXPECT_EQ(rig.Pin()->OutputQueue(), nullptr);
  EXPECT_EQ(rig.ErrorEvents(), 1u) << "the worker that could not start is reported";
  ASSERT_EQ(rig.graph.Stop(), S_OK);
  EXPECT_TRUE(rig.sink->Records().empty());
  EXPECT_TRUE(rig.AllRegionsFree());
  ExpectStreamsWholeAgain(rig, file.expected);
}

TEST_F(FaultTest, AFilterWhoseEventsCouldNotBeMadeStreamsNothingAndGoesAway) {
  const TestFile file(filter_test::AmrMixed());
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(std::to_string(n) + " events made");
    fault::FailAfter(fault::Call::CreateEvent, n);
    GraphRig rig;
    const HRESULT load = rig.Load(file.file.Path());
    fault::Reset();
    if (load != S_OK || rig.Connect() != S_OK) continue;
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(WaitUntilQuiet(rig));
    ASSERT_EQ(rig.graph.Stop(), S_OK);
    const std::vector<SinkRecord> records = rig.sink->Records();
    if (!records.empty()) {
      EXPECT_TRUE(IsDelivery(records, file.expected, FirstFrames(file.expected.frames.size())));
    }
  }
}

}  // namespace
