// Seeks through the output pin's IMediaSeeking, end to end: while the filter streams (paused
// or running) the stream is flushed and starts a new segment at the seek time from the frame
// that plays then; while stopped only the next run's start moves; a seek to the end or past
// it ends the stream at once; a stop position ends the stream after the last frame that
// starts before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/integration/stream_rig.h"

namespace {

using filter_test::LeakCheckedTest;
using stream_test::AfterLastEndFlush;
using stream_test::ExpectedStream;
using stream_test::IsDeliveryFrom;
using stream_test::kWaitMs;
using stream_test::StreamRig;
using testing_support::TempFile;

size_t CountKind(const std::vector<SinkRecord>& records, SinkRecord::Kind kind) {
  size_t count = 0;
  for (const SinkRecord& r : records) count += r.kind == kind ? 1 : 0;
  return count;
}

// Exactly one flush, and nothing arrived between its beginning and its end.
::testing::AssertionResult HasOneCleanFlush(const std::vector<SinkRecord>& records) {
  if (CountKind(records, SinkRecord::Kind::BeginFlush) != 1 ||
      CountKind(records, SinkRecord::Kind::EndFlush) != 1) {
    return ::testing::AssertionFailure()
           << CountKind(records, SinkRecord::Kind::BeginFlush) << " begin and "
           << CountKind(records, SinkRecord::Kind::EndFlush) << " end flushes";
  }
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].kind == SinkRecord::Kind::EndFlush) {
      if (records[i - 1].kind == SinkRecord::Kind::BeginFlush) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "something arrived inside the flush";
    }
  }
  return ::testing::AssertionFailure() << "the flush ended before it began";
}

testing_support::AdtsFileBuilder VariableAdts() {
  testing_support::AdtsFrameOptions four;
  four.blocks = 4;
  testing_support::AdtsFileBuilder builder;
  builder.Frames(20, 300).Frames(10, 1200, four).Frames(30, 250);
  return builder;
}

struct SeekCase {
  const char* what;
  ExpectedStream expected;
  const char* suffix;
  size_t frame;              // the frame that plays at the seek time
  REFERENCE_TIME intoFrame;  // how far into it the seek time lies
};

std::vector<SeekCase> SeekCases() {
  return {
      {"AMR", stream_test::FromAmrBuilder(filter_test::AmrMixed()), ".amr", 50, 12345},
      {"AMR-WB, spliced from two modes",
       stream_test::FromFile(testing_support::DataFile("amrwb_spliced.awb")), ".awb", 73, 99999},
      {"ADTS of variable frame lengths", stream_test::FromAdtsBuilder(VariableAdts()), ".aac",
       25, 500000},
      {"ADTS, the last frame", stream_test::FromAdtsBuilder(VariableAdts()), ".aac", 59, 1},
  };
}

class SeekingTest : public LeakCheckedTest {};

TEST_F(SeekingTest, ASeekWhileStreamingFlushesAndStartsANewSegmentAtTheSeekTime) {
  for (const SeekCase& c : SeekCases()) {
    for (bool running : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (running ? ", running" : ", paused"));
      TempFile file(c.expected.file, c.suffix);
      StreamRig rig(file.Path());
      ASSERT_TRUE(rig.ok);
      ASSERT_EQ(running ? rig.graph.Run() : rig.graph.Pause(), S_OK);
      ASSERT_TRUE(rig.sink->WaitForSamples(3, kWaitMs));

      const REFERENCE_TIME target = c.expected.TimeOf(c.frame) + c.intoFrame;
      ASSERT_EQ(c.expected.FrameAt(target), c.frame);
      EXPECT_EQ(rig.SeekTo(target), S_OK);
      ASSERT_TRUE(stream_test::WaitUntil([&] {
        return CountKind(AfterLastEndFlush(rig.sink->Records()), SinkRecord::Kind::EndOfStream) !=
               0;
      }));

      const std::vector<SinkRecord> records = rig.sink->Records();
      EXPECT_TRUE(HasOneCleanFlush(records));
      // The new segment starts at the seek time, and its first frame at 0.
      EXPECT_TRUE(IsDeliveryFrom(AfterLastEndFlush(records), c.expected, c.frame, target, c.frame));
      if (running) {
        EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
      }
    }
  }
}

TEST_F(SeekingTest, ASeekWhileStoppedNeitherFlushesNorStartsButMovesTheNextRun) {
  for (const SeekCase& c : SeekCases()) {
    for (bool ranBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ranBefore ? ", after a run" : ", fresh"));
      TempFile file(c.expected.file, c.suffix);
      StreamRig rig(file.Path());
      ASSERT_TRUE(rig.ok);
      if (ranBefore) {
        ASSERT_EQ(rig.graph.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
        ASSERT_EQ(rig.graph.Stop(), S_OK);
        rig.sink->Clear();
      }

      const REFERENCE_TIME target = c.expected.TimeOf(c.frame) + c.intoFrame;
      EXPECT_EQ(rig.SeekTo(target), S_OK);
      EXPECT_TRUE(rig.sink->Records().empty());
      EXPECT_FALSE(rig.source->StreamThread()->ThreadExists());

      ASSERT_EQ(rig.graph.Run(), S_OK);
      ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, ranBefore ? 2 : 1));
      EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), c.expected, c.frame, target, c.frame));
    }
  }
}

TEST_F(SeekingTest, ASeekToTheEndOrPastItWhileRunningEndsTheStreamAtOnce) {
  const ExpectedStream expected = stream_test::FromAmrBuilder(filter_test::AmrMixed());
  TempFile file(expected.file, ".amr");
  for (REFERENCE_TIME beyond : {REFERENCE_TIME{0}, REFERENCE_TIME{1}, REFERENCE_TIME{50000000}}) {
    SCOPED_TRACE(beyond);
    StreamRig rig(file.Path());
    ASSERT_TRUE(rig.ok);
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));

    EXPECT_EQ(rig.SeekTo(expected.Duration() + beyond), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2));
    const std::vector<SinkRecord> records = rig.sink->Records();
    EXPECT_TRUE(HasOneCleanFlush(records));
    // No frame; the segment, which begins where the stream ends, then the end.
    const std::vector<SinkRecord> after = AfterLastEndFlush(records);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].kind, SinkRecord::Kind::NewSegment);
    EXPECT_EQ(after[0].segmentStart, expected.Duration());
    EXPECT_EQ(after[0].segmentStop, expected.Duration());
    EXPECT_EQ(after[1].kind, SinkRecord::Kind::EndOfStream);
    EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  }
}

HRESULT SetPositions(const StreamRig& rig, std::optional<REFERENCE_TIME> start, DWORD startFlags,
                     REFERENCE_TIME stop, DWORD stopFlags) {
  IMediaSeeking* seeking = nullptr;
  HRESULT hr = rig.Pin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  if (FAILED(hr)) return hr;
  LONGLONG current = start.value_or(0);
  hr = stream_test::WithinDeadline<HRESULT>("SetPositions", [&] {
    return seeking->SetPositions(start ? &current : nullptr, start ? startFlags : 0, &stop,
                                 stopFlags);
  });
  seeking->Release();
  return hr;
}

struct StopCase {
  const char* what;
  std::optional<size_t> startFrame;  // an absolute start 1000 units into this frame, or none
  DWORD stopFlags;
  // The stop asked for: the start of `stopFrame` plus `pastFrame`, or for relative stops
  // `pastFrame` from the stop before (the duration).
  size_t stopFrame;
  REFERENCE_TIME pastFrame;
  size_t endFrame;  // one past the last frame delivered
};

const StopCase kStopCases[] = {
    {"a stop alone, at a frame's start", {}, AM_SEEKING_AbsolutePositioning, 30, 0, 30},
    {"a stop alone, just past a frame's start", {}, AM_SEEKING_AbsolutePositioning, 30, 1, 31},
    {"a start and a stop", 12, AM_SEEKING_AbsolutePositioning, 40, 0, 40},
    {"a stop relative to the one before", {}, AM_SEEKING_RelativePositioning, 0, -1, SIZE_MAX},
    {"a stop past the end", 5, AM_SEEKING_AbsolutePositioning, 0, 1'000'000'000, SIZE_MAX},
    {"a stop before the start", 40, AM_SEEKING_AbsolutePositioning, 20, 0, 0},
};

TEST_F(SeekingTest, TheStreamEndsAfterTheLastFrameThatStartsBeforeTheStop) {
  for (const SeekCase& stream : SeekCases()) {
    if (stream.frame == 59) continue;  // one ADTS stream is enough
    const ExpectedStream& expected = stream.expected;
    TempFile file(expected.file, stream.suffix);
    for (const StopCase& c : kStopCases) {
      SCOPED_TRACE(std::string(stream.what) + ", " + c.what);
      StreamRig rig(file.Path());
      ASSERT_TRUE(rig.ok);
      const size_t first = c.startFrame.value_or(0);
      const REFERENCE_TIME start = c.startFrame ? expected.TimeOf(first) + 1000 : 0;
      const bool relative = c.stopFlags == AM_SEEKING_RelativePositioning;
      const REFERENCE_TIME asked = relative ? c.pastFrame : expected.TimeOf(c.stopFrame) + c.pastFrame;
      const REFERENCE_TIME stop =
          std::min(relative ? expected.Duration() + asked : asked, expected.Duration());
      ASSERT_EQ(SetPositions(rig, c.startFrame ? std::optional(start) : std::nullopt,
                             AM_SEEKING_AbsolutePositioning, asked, c.stopFlags),
                S_OK);
      LONGLONG reported = 0;
      LONGLONG positionsStop = 0;
      IMediaSeeking* seeking = rig.Pin()->Seeking();
      EXPECT_EQ(seeking->GetStopPosition(&reported), S_OK);
      EXPECT_EQ(seeking->GetPositions(nullptr, &positionsStop), S_OK);
      EXPECT_EQ(reported, stop);
      EXPECT_EQ(positionsStop, stop);

      ASSERT_EQ(rig.graph.Run(), S_OK);
      ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
      EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
      // The segment carries the stop; before the start it holds no frame.
      EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, first, start, first,
                                 std::max(c.endFrame, first), stop));

      // A second run after the end plays the same part of the file: the rewind goes to the
      // file's start, and the stop stays.
      if (!c.startFrame) {
        ASSERT_EQ(rig.graph.Stop(), S_OK);
        rig.sink->Clear();
        ASSERT_EQ(rig.graph.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2));
        EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0, c.endFrame, stop));
      }
    }
  }
}

// A seek while the stream runs that also sets a stop: the segment after the flush carries
// it, and the stream ends there.
TEST_F(SeekingTest, AStopSetWithASeekWhileRunningEndsTheNewSegment) {
  const ExpectedStream expected = stream_test::FromAmrBuilder(filter_test::AmrMixed());
  TempFile file(expected.file, ".amr");
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);
  rig.sink->HoldSamples();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForHeld(3, kWaitMs));
  rig.sink->StopHolding();

  const REFERENCE_TIME start = expected.TimeOf(50);
  const REFERENCE_TIME stop = expected.TimeOf(70) + 5;
  ASSERT_EQ(SetPositions(rig, start, AM_SEEKING_AbsolutePositioning, stop,
                         AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_TRUE(stream_test::WaitUntil([&] {
    return CountKind(AfterLastEndFlush(rig.sink->Records()), SinkRecord::Kind::EndOfStream) != 0;
  }));
  const std::vector<SinkRecord> records = rig.sink->Records();
  EXPECT_TRUE(HasOneCleanFlush(records));
  EXPECT_TRUE(IsDeliveryFrom(AfterLastEndFlush(records), expected, 50, start, 50, 71, stop));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
}

TEST_F(SeekingTest, ASeekBeforeTheStartPlaysTheStreamFromItsBeginning) {
  const ExpectedStream expected = stream_test::FromAdtsBuilder(VariableAdts());
  TempFile file(expected.file, ".aac");
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_EQ(rig.SeekTo(-5000000), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2));
  EXPECT_TRUE(IsDeliveryFrom(AfterLastEndFlush(rig.sink->Records()), expected, 0, 0, 0));
}

}  // namespace
