// The walk that goes on after Load, held in the middle of the file by the stand-in's read
// hook: Load answers with estimates while the walk waits, the stream plays and seeks meanwhile
// (beyond the walked part by estimate, onto true frames only), Stop and the filter's end never
// wait for the walk, and once it is through the duration is exact and the graph told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "formats/stream_reader.h"
#include "platform/win32/fault_injection.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/integration/stream_rig.h"

namespace {

using stream_test::ExpectedStream;
using stream_test::kWaitMs;
using testing_support::TempFile;
namespace fault = norvane::fault;

// The frames of `source` (a file of tests/data), whole, after its magic when it has one.
std::vector<uint8_t> FramesOf(const std::string& source, size_t magicBytes) {
  const std::vector<uint8_t> bytes =
      testing_support::ReadWholeFile(testing_support::DataFile(source));
  return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(magicBytes), bytes.end());
}

// A file of `magic`, then the frames of `first` repeated to `firstBytes`, then those of
// `second` to `secondBytes`: two bit rates, so that an estimate from the first part is off.
// The last two bytes of every frame long enough carry the frame's number, so that no two
// frames of the file are alike and a sample's bytes tell which frame it is.
std::vector<uint8_t> TwoPartFile(const std::string& magic, const std::string& first,
                                 size_t firstBytes, const std::string& second,
                                 size_t secondBytes) {
  std::vector<uint8_t> file(magic.begin(), magic.end());
  for (const auto& [name, bytes] : {std::pair{first, firstBytes}, std::pair{second, secondBytes}}) {
    const std::vector<uint8_t> frames = FramesOf(name, magic.size());
    const size_t until = file.size() + bytes;
    while (file.size() < until) file.insert(file.end(), frames.begin(), frames.end());
  }
  const bool amr = !magic.empty();
  const size_t* sizes = magic == "#!AMR\n" ? stream_test::kAmrFrameBytes
                                           : stream_test::kAmrWbFrameBytes;
  uint16_t number = 0;
  for (size_t at = magic.size(); at + 7 <= file.size();) {
    const size_t length =
        amr ? sizes[(file[at] >> 3) & 15]
            : ((file[at + 3] & 3u) << 11) | (file[at + 4] << 3) | (file[at + 5] >> 5);
    if (length >= (amr ? 3u : 9u) && at + length <= file.size()) {
      file[at + length - 2] = static_cast<uint8_t>(number >> 8);
      file[at + length - 1] = static_cast<uint8_t>(number);
      ++number;
    }
    at += length;
  }
  return file;
}

struct Case {
  const char* name;
  const char* suffix;
  std::function<std::vector<uint8_t>()> bytes;
};

const Case kCases[] = {
    {"AmrNarrowband", ".amr",
     [] { return TwoPartFile("#!AMR\n", "amrnb_12200.amr", 700'000, "amrnb_4750.amr", 300'000); }},
    {"AmrWideband", ".awb",
     [] {
       return TwoPartFile("#!AMR-WB\n", "amrwb_23050.awb", 700'000, "amrwb_12650.awb", 300'000);
     }},
    {"Adts", ".aac",
     [] {
       return TwoPartFile("", "aac_lc_48000_stereo_speech.aac", 1'400'000,
                          "aac_lc_44100_stereo.aac", 600'000);
     }},
};

class BackgroundWalkTest : public filter_test::LeakCheckedTest,
                           public ::testing::WithParamInterface<Case> {
 protected:
  BackgroundWalkTest()
      : file(GetParam().bytes(), GetParam().suffix), expected(stream_test::FromFile(file.Path())) {
    HRESULT hr = S_OK;
    sink = new CRecordingSink(nullptr, &hr);
    sink->AddRef();
    // The walk is held at 55% of the file; every read of the worker's and every seek below
    // stays clear of that byte.
    holdAt = static_cast<DWORD>(expected.file.size() * 55 / 100);
  }
  ~BackgroundWalkTest() override {
    fault::Reset();
    stream_test::WithinDeadline<HRESULT>("the graph's Stop", [this] { return graph.Stop(); });
    graph.RemoveFilter(source.BaseFilter());
    sink->Release();
  }

  // Loads as a player does, with the walk held at holdAt, and connects the sink.
  void LoadHeld() {
    fault::HoldReads(holdAt, holdAt + 1);
    ASSERT_EQ(graph.AddFilter(source.BaseFilter(), WSTR("source")), S_OK);
    ASSERT_EQ(graph.AddFilter(sink, WSTR("sink")), S_OK);
    ASSERT_EQ(source.LoadAsAPlayer(file.Path()), S_OK);
    ASSERT_TRUE(fault::WaitForHeldRead(kWaitMs));
    ASSERT_EQ(graph.ConnectFilters(source.BaseFilter(), sink), S_OK);
  }

  IMediaSeeking* Seeking() const {
    return static_cast<CReaderOutputPin*>(source->GetPin(0))->Seeking();
  }
  LONGLONG Duration() const {
    LONGLONG duration = -1;
    EXPECT_EQ(Seeking()->GetDuration(&duration), S_OK);
    return duration;
  }
  std::pair<LONGLONG, LONGLONG> Progress() const {
    LONGLONG total = -1;
    LONGLONG current = -1;
    EXPECT_EQ(static_cast<IAMOpenProgress*>(source.Get())->QueryProgress(&total, &current), S_OK);
    return {total, current};
  }
  size_t LengthChanges() const {
    size_t count = 0;
    for (const GraphEvent& e : graph.Events()) count += e.code == EC_LENGTH_CHANGED ? 1 : 0;
    return count;
  }
  // Waits until `count` samples came after the last seek's flush.
  bool SamplesAfterTheFlush(size_t count) const {
    return stream_test::WaitUntil([this, count] {
      const std::vector<SinkRecord> after = stream_test::AfterLastEndFlush(sink->Records());
      return std::count_if(after.begin(), after.end(), [](const SinkRecord& r) {
               return r.kind == SinkRecord::Kind::Sample;
             }) >= static_cast<ptrdiff_t>(count);
    });
  }
  // The index of the frame that starts at `offset`, or npos.
  size_t FrameAt(size_t offset) const {
    const auto at = std::find_if(expected.frames.begin(), expected.frames.end(),
                                 [offset](const stream_test::ExpectedFrame& f) {
                                   return f.offset == offset;
                                 });
    return at == expected.frames.end() ? std::string::npos
                                       : static_cast<size_t>(at - expected.frames.begin());
  }
  // The frame whose bytes the sample holds, among the frames from `from` on; npos when none.
  size_t FrameHolding(const SinkRecord& sample, size_t from = 0) const {
    for (size_t i = from; i < expected.frames.size(); ++i) {
      const stream_test::ExpectedFrame& f = expected.frames[i];
      if (f.length == sample.bytes.size() &&
          std::equal(sample.bytes.begin(), sample.bytes.end(),
                     expected.file.begin() + static_cast<ptrdiff_t>(f.offset))) {
        return i;
      }
    }
    return std::string::npos;
  }
  // The first frame that lies wholly at or after `offset`.
  size_t FirstFrameFrom(size_t offset) const {
    size_t i = 0;
    while (i < expected.frames.size() && expected.frames[i].offset < offset) ++i;
    return i;
  }

  TempFile file;
  ExpectedStream expected;
  filter_test::OwnedFilter source;
  CRecordingSink* sink = nullptr;
  CFilterGraph graph;
  DWORD holdAt = 0;
};

TEST_P(BackgroundWalkTest, LoadAnswersWithAnEstimateAndTheGraphLearnsTheExactDurationOnce) {
  LoadHeld();
  const auto [total, walked] = Progress();
  EXPECT_GT(walked, 0);
  EXPECT_LT(walked, total);
  // Estimated from the first part's bit rate: the second part's is lower, so the file lasts
  // longer than the estimate says.
  const LONGLONG estimate = Duration();
  EXPECT_GT(estimate, 0);
  EXPECT_LT(estimate, expected.Duration());
  EXPECT_EQ(LengthChanges(), 0u);

  fault::ReleaseHeldReads();
  ASSERT_TRUE(graph.WaitForEvent(EC_LENGTH_CHANGED, kWaitMs));
  EXPECT_EQ(Duration(), expected.Duration());
  LONGLONG stop = -1;
  EXPECT_EQ(Seeking()->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, expected.Duration()) << "the stop stood at the duration and moves with it";
  EXPECT_EQ(Progress().second, Progress().first);
  // The bit rate the walk measured is the one a walk in Load measures.
  testing_support::OpenedStream opened(file.Path());
  ASSERT_EQ(opened.openResult, S_OK);
  AudioStreamInfo info = {};
  ASSERT_EQ(source->GetStreamInfo(&info), S_OK);
  EXPECT_EQ(info.bitRate, opened.state.bitRate);
  EXPECT_EQ(LengthChanges(), 1u);
}

TEST_P(BackgroundWalkTest, TheStreamPlaysAndSeeksWhileTheWalkWaits) {
  LoadHeld();
  // The sink keeps what it gets, so the worker stops for want of regions long before the held
  // byte. The seeks come while the graph is stopped: a seek while running flushes, and the
  // worker may race on through the file dropping frames until it pauses, which here would
  // take it into the hold.
  sink->HoldSamples();
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForHeld(20, kWaitMs));
  const std::vector<SinkRecord> first = sink->Samples();
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(FrameHolding(first[i], i), i) << "sample " << i << " is not frame " << i;
  }
  EXPECT_EQ(fault::HeldReads(), 1) << "only the walk waits";
  const auto seekAndRun = [this](REFERENCE_TIME at) {
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(Seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    sink->Clear();
    EXPECT_EQ(graph.Run(), S_OK);
    EXPECT_TRUE(sink->WaitForHeld(6, kWaitMs));
    return sink->Records();
  };

  // Inside the walked part: exact, the frame that holds the time, timed from it.
  const size_t inside = FirstFrameFrom(holdAt / 4) + 3;
  REFERENCE_TIME at = expected.SegmentTimes(0)[inside] + 1;
  std::vector<SinkRecord> after = seekAndRun(at);
  ASSERT_GE(after.size(), 6u);
  EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(after[0].segmentStart, at);
  EXPECT_EQ(FrameHolding(after[1], inside), inside);
  EXPECT_EQ(after[1].start, 0);

  // Beyond it: by estimate, onto a true frame past the walked part, the segment starting at
  // the time asked for and the frames following one another from there.
  const size_t walkedEnd = static_cast<size_t>(Progress().second) + expected.frames.front().offset;
  at = Duration() * 9 / 10;
  after = seekAndRun(at);
  ASSERT_GE(after.size(), 6u);
  EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
  EXPECT_EQ(after[0].segmentStart, at);
  const size_t landed = FrameHolding(after[1]);
  ASSERT_NE(landed, std::string::npos) << "the seek delivered bytes that are no frame";
  EXPECT_GE(expected.frames[landed].offset, walkedEnd);
  EXPECT_GT(expected.frames[landed].offset, holdAt) << "the estimate fell short of the hold";
  EXPECT_EQ(after[1].start, 0);
  EXPECT_TRUE(after[1].discontinuity);
  for (size_t i = 1; i + 1 < after.size() && after[i + 1].kind == SinkRecord::Kind::Sample; ++i) {
    EXPECT_EQ(FrameHolding(after[i + 1], landed + i), landed + i);
    EXPECT_EQ(after[i + 1].start, after[i].stop);
  }
  EXPECT_EQ(fault::HeldReads(), 1);

  // Once the walk has passed the time, a seek there is exact again.
  fault::ReleaseHeldReads();
  ASSERT_TRUE(graph.WaitForEvent(EC_LENGTH_CHANGED, kWaitMs));
  const size_t exactFrame = FirstFrameFrom(expected.frames[landed].offset) + 2;
  at = expected.SegmentTimes(0)[exactFrame] + 1;
  after = seekAndRun(at);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0].segmentStart, at);
  EXPECT_EQ(FrameHolding(after[1], exactFrame), exactFrame);
  EXPECT_EQ(after[1].start, 0);
}

TEST_P(BackgroundWalkTest, StopNeverWaitsForTheWalkAndTheNextRunTakesItUp) {
  LoadHeld();
  sink->HoldSamples();
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForHeld(1, kWaitMs));
  ASSERT_EQ(stream_test::WithinDeadline<HRESULT>("the graph's Stop", [this] { return graph.Stop(); }),
            S_OK);
  // Stop came back while the walk's read still waits.
  EXPECT_EQ(fault::HeldReads(), 1);
  EXPECT_LT(Progress().second, Progress().first);

  // Let go, the walk ends its step and then stops or goes on, as the next run finds it; either
  // way it comes to its end once the filter runs again.
  fault::ReleaseHeldReads();
  sink->StopHolding();
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(graph.WaitForEvent(EC_LENGTH_CHANGED, kWaitMs));
  EXPECT_EQ(Duration(), expected.Duration());
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  EXPECT_EQ(LengthChanges(), 1u);
}

TEST_P(BackgroundWalkTest, AnAbortedWalkLeavesTheEstimateAndTheStreamWhole) {
  LoadHeld();
  const LONGLONG estimate = Duration();
  ASSERT_EQ(static_cast<IAMOpenProgress*>(source.Get())->AbortOperation(), S_OK);
  fault::ReleaseHeldReads();
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  // Every frame went out, in a segment that ends at the estimate the filter kept.
  EXPECT_TRUE(stream_test::IsDeliveryFrom(sink->Records(), expected, 0, 0, 0, SIZE_MAX, estimate));
  EXPECT_EQ(Duration(), estimate);
  EXPECT_EQ(LengthChanges(), 0u);
}

TEST_P(BackgroundWalkTest, TheFilterGoesWhileItsWalkWaits) {
  fault::HoldReads(holdAt, holdAt + 1);
  auto held = std::make_unique<filter_test::OwnedFilter>();
  ASSERT_EQ(held->LoadAsAPlayer(file.Path()), S_OK);
  ASSERT_TRUE(fault::WaitForHeldRead(kWaitMs));
  // Its end waits for the walk's thread, which ends once its read is let go; whichever comes
  // first, nothing is left behind (the fixture checks that no object outlives the test).
  std::thread release([&held] { held.reset(); });
  fault::ReleaseHeldReads();
  release.join();
}

INSTANTIATE_TEST_SUITE_P(Files, BackgroundWalkTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
