// Seeks through the output pin's IMediaSeeking, end to end: while the filter streams (paused
// or running) the stream is flushed and starts a new segment at the seek time from the frame
// that plays then; while stopped only the next run's start moves; a seek to the end or past
// it ends the stream at once.
#include <gtest/gtest.h>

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
    const std::vector<SinkRecord> after = AfterLastEndFlush(records);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().kind, SinkRecord::Kind::EndOfStream);
    EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  }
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
