// Whole files streamed end to end, from Load through the output pin into a recording sink:
// every frame once, in order, byte-exact and timed, then end of stream and EC_COMPLETE; and
// the state changes that run a file again, resume it or rewind it.
#include <gtest/gtest.h>

#include "formats/media_subtypes.h"
#include "platform/dshow/media_type.h"
#include "tests/integration/stream_rig.h"

namespace {

using filter_test::LeakCheckedTest;
using stream_test::ExpectedStream;
using stream_test::IsDeliveryFrom;
using stream_test::kWaitMs;
using stream_test::StreamRig;
using testing_support::DataFile;
using testing_support::TempFile;

size_t CountEvents(const CFilterGraph& graph, LONG code) {
  size_t count = 0;
  for (const GraphEvent& e : graph.Events()) count += e.code == code ? 1 : 0;
  return count;
}

struct FileCase {
  const char* what;
  std::function<ExpectedStream()> make;
  const char* suffix;
};

testing_support::AdtsFileBuilder MixedAdts() {
  testing_support::AdtsFrameOptions twoBlocks;
  twoBlocks.blocks = 2;
  testing_support::AdtsFrameOptions withCrc;
  withCrc.crc = true;
  testing_support::AdtsFileBuilder builder;
  builder.Frames(30, 371).Frames(5, 900, twoBlocks).Frames(7, 129, withCrc).Frames(40, 402);
  return builder;
}

const FileCase kFiles[] = {
    {"AMR with mode changes, comfort noise and no-data frames",
     [] { return stream_test::FromAmrBuilder(filter_test::AmrMixed()); }, ".amr"},
    {"AMR, 12.2 kbit/s, longer than one region",
     [] { return stream_test::FromAmrBuilder(filter_test::Amr12200(4000)); }, ".amr"},
    {"ADTS with CRC and two-block frames",
     [] { return stream_test::FromAdtsBuilder(MixedAdts()); }, ".aac"},
    {"ADTS larger than the filter's whole block",
     [] { return stream_test::FromAdtsBuilder(stream_test::LargeAdts()); }, ".aac"},
    {"amrnb_4750.amr", [] { return stream_test::FromFile(DataFile("amrnb_4750.amr")); }, ""},
    {"amrnb_12200_dtx.amr",
     [] { return stream_test::FromFile(DataFile("amrnb_12200_dtx.amr")); }, ""},
    {"AMR-WB, 23.85 kbit/s, longer than one region",
     [] {
       testing_support::AmrFileBuilder builder(testing_support::AmrBand::Wide);
       builder.Frames(8, 1500).Frame(9).Frames(15, 7).Frames(0, 1500);
       return stream_test::FromAmrBuilder(builder);
     },
     ".awb"},
    {"amrwb_23850_dtx.awb",
     [] { return stream_test::FromFile(DataFile("amrwb_23850_dtx.awb")); }, ""},
    {"amrwb_spliced.awb", [] { return stream_test::FromFile(DataFile("amrwb_spliced.awb")); }, ""},
    {"aac_lc_44100_stereo.aac",
     [] { return stream_test::FromFile(DataFile("aac_lc_44100_stereo.aac")); }, ""},
    {"aac_lc_8000_mono.aac",
     [] { return stream_test::FromFile(DataFile("aac_lc_8000_mono.aac")); }, ""},
    {"aac_lc_48000_stereo_speech.aac",
     [] { return stream_test::FromFile(DataFile("aac_lc_48000_stereo_speech.aac")); }, ""},
};

class StreamingTest : public LeakCheckedTest {};

TEST_F(StreamingTest, EveryFrameArrivesOnceInOrderThenTheStreamEndsAndTheGraphHearsOfIt) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.what);
    const ExpectedStream expected = c.make();
    TempFile file(expected.file, c.suffix[0] != 0 ? c.suffix : ".bin");
    StreamRig rig(file.Path());
    ASSERT_TRUE(rig.ok);

    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
    EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
    EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
    EXPECT_EQ(rig.sink->ReadOnlyFlag(), std::optional<bool>(true));
    EXPECT_EQ(CountEvents(rig.graph, EC_ERRORABORT), 0u);
  }
}

// A recorder holds its file open for writing, sharing it for reading only; a player may
// rename or delete a file while it plays. Either way the filter opens and plays it whole.
TEST_F(StreamingTest, AFileHeldForWritingOrDeletedWhilePlayingPlaysWhole) {
  const ExpectedStream expected = stream_test::FromAmrBuilder(filter_test::Amr12200(4000));
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted after Load" : "held for writing by another handle");
    TempFile file(expected.file, ".amr");
    const std::u16string name = file.Path().u16string();
    const LPCWSTR wide = reinterpret_cast<LPCWSTR>(name.c_str());
    HANDLE recorder = INVALID_HANDLE_VALUE;
    if (!deleted) {
      recorder = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
      ASSERT_NE(recorder, INVALID_HANDLE_VALUE);
    }
    {
      StreamRig rig(file.Path());
      ASSERT_TRUE(rig.ok);
      if (deleted) {
        ASSERT_TRUE(DeleteFileW(wide)) << GetLastError();
      }
      ASSERT_EQ(rig.graph.Run(), S_OK);
      ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
      EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
      EXPECT_EQ(CountEvents(rig.graph, EC_ERRORABORT), 0u);
    }
    if (recorder != INVALID_HANDLE_VALUE) CloseHandle(recorder);
  }
}

// A sink that takes only the second AAC type, the subtype of ADTS streams: the same delivery,
// every frame whole with its header (and CRC), as a sink that takes the first.
TEST_F(StreamingTest, ASinkTakingOnlyTheAdtsTypeGetsEveryFrameWholeWithItsHeader) {
  AM_MEDIA_TYPE adts{};
  adts.majortype = MEDIATYPE_Audio;
  adts.subtype = MEDIASUBTYPE_AAC_1600;
  adts.formattype = FORMAT_WaveFormatEx;
  for (const FileCase& c : kFiles) {
    const ExpectedStream expected = c.make();
    if (expected.file.empty() || expected.file[0] != 0xFF) continue;  // the ADTS files
    SCOPED_TRACE(c.what);
    TempFile file(expected.file, ".aac");
    StreamRig rig(file.Path(), &adts);
    ASSERT_TRUE(rig.ok);
    AM_MEDIA_TYPE agreed{};
    ASSERT_EQ(rig.Pin()->ConnectionMediaType(&agreed), S_OK);
    EXPECT_TRUE(IsEqualGUID(agreed.subtype, MEDIASUBTYPE_AAC_1600));
    FreeMediaType(agreed);

    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
    EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
  }
}

TEST_F(StreamingTest, RunningARunningGraphDeliversNothingTwiceAndARunAfterTheEndRewinds) {
  const ExpectedStream expected = stream_test::FromAmrBuilder(filter_test::AmrMixed());
  TempFile file(expected.file, ".amr");
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);

  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_EQ(rig.source.BaseFilter()->Run(0), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  ASSERT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  ASSERT_EQ(rig.graph.Run(), S_OK);
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(rig.graph.Stop(), S_OK);
    rig.sink->Clear();
    ASSERT_EQ(rig.graph.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2 + round));
    EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
    EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
  }
}

TEST_F(StreamingTest, APausedFilterStreamsAndAPauseAfterTheEndRewinds) {
  const ExpectedStream expected = stream_test::FromAdtsBuilder(MixedAdts());
  TempFile file(expected.file, ".aac");
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);

  ASSERT_EQ(rig.graph.Pause(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
  // The end came while paused; the graph hears of it once the sink runs.
  EXPECT_EQ(CountEvents(rig.graph, EC_COMPLETE), 0u);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
  // Running to paused and back changes only the state.
  ASSERT_EQ(rig.graph.Pause(), S_OK);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  EXPECT_EQ(rig.sink->SampleCount(), expected.frames.size());

  ASSERT_EQ(rig.graph.Stop(), S_OK);
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Pause(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs, 2));
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
}

TEST_F(StreamingTest, AStopBeforeTheEndResumesWhereTheStreamWas) {
  // The sink keeps every sample, so the worker stops for want of regions part way through a
  // file larger than its block; the stop comes while it waits.
  const ExpectedStream expected = stream_test::FromAdtsBuilder(stream_test::LargeAdts());
  TempFile file(expected.file, ".aac");
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);
  rig.sink->HoldSamples();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.WaitForWorkerToWait());
  ASSERT_EQ(rig.sink->EndOfStreamCount(), 0);
  const size_t before = rig.sink->SampleCount();
  ASSERT_GT(before, 0u);
  ASSERT_LT(before, expected.frames.size());

  ASSERT_EQ(rig.graph.Stop(), S_OK);
  rig.sink->StopHolding();
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));

  // Frames read but not yet delivered when the stop came are lost; the stream goes on from
  // the first frame after them, stamped with its place in the stream, in a segment from 0.
  const std::vector<SinkRecord> samples = rig.sink->Samples();
  ASSERT_FALSE(samples.empty());
  const size_t first = expected.FrameAt(samples.front().start);
  EXPECT_GE(first, before);
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, first, 0, 0));
}

TEST_F(StreamingTest, APeerThatRefusesDeliveriesHoldsTheReaderWhereItWas) {
  // The sink stops on its own while the worker waits for regions it holds: they come back,
  // and every delivery after that is refused. The worker does not read on through the file
  // dropping frames; a later run goes on from where delivery stopped. A file many times the
  // block: 10 minutes of 12.2 kbit/s AMR.
  testing_support::AmrFileBuilder builder;
  builder.Frames(7, 30000);
  const ExpectedStream expected = stream_test::FromAmrBuilder(builder);
  TempFile file(expected.file, ".amr");
  StreamRig rig(file.Path());
  ASSERT_TRUE(rig.ok);
  rig.sink->HoldSamples();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.WaitForWorkerToWait());
  const size_t before = rig.sink->SampleCount();

  ASSERT_EQ(rig.sink->Stop(), S_OK);
  // Unheld, the rest of the file would be read in a few milliseconds; a guard wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(rig.source->IsEndOfStream()) << "the worker read to the end, dropping frames";

  ASSERT_EQ(rig.graph.Stop(), S_OK);
  rig.sink->StopHolding();
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  const std::vector<SinkRecord> samples = rig.sink->Samples();
  ASSERT_FALSE(samples.empty());
  const size_t first = expected.FrameAt(samples.front().start);
  EXPECT_GE(first, before);
  // What the queue held and the last fill read are lost, no more. To a peer that takes its
  // samples at once, as this one does, a fill reads up to 32 regions of about 12 frames.
  EXPECT_LT(first, before + 500) << "delivery resumed far from where it stopped";
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, first, 0, 0));
}

}  // namespace
