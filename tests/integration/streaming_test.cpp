// Whole files streamed end to end, from Load through the output pin into a recording sink:
// every frame once, in order, byte-exact and timed, then end of stream and EC_COMPLETE; and
// the state changes that run a file again, resume it or rewind it.
#include <gtest/gtest.h>

#include "formats/media_subtypes.h"
#include "platform/dshow/media_type.h"
#include "platform/graph/gated_sink.h"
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

// ADTS frames may hold one to four raw data blocks of 1024 samples. At the lowest rate, ten
// frames of two or more blocks span more than the two seconds the reader may run ahead of its
// peer; at the highest, a frame of four blocks lasts 43 ms.
TEST_F(StreamingTest, FramesOfEveryBlockCountPlayThroughAtTheLowestAndHighestRates) {
  struct RateCase {
    uint32_t samplingIndex;
    uint32_t rate;
  };
  const RateCase kRates[] = {{12, 7350}, {0, 96000}};
  for (const RateCase& rate : kRates) {
    for (uint32_t blocks = 1; blocks <= 4; ++blocks) {
      SCOPED_TRACE(std::to_string(blocks) + " blocks at " + std::to_string(rate.rate) + " Hz");
      testing_support::AdtsFrameOptions options;
      options.samplingIndex = rate.samplingIndex;
      options.channels = 1;
      options.blocks = blocks;
      testing_support::AdtsFileBuilder builder;
      builder.Frames(120, 150 * blocks, options);
      const ExpectedStream expected = stream_test::FromAdtsBuilder(builder);
      ASSERT_EQ(expected.frames.front().rate, rate.rate);
      TempFile file(expected.file, ".aac");
      StreamRig rig(file.Path());
      ASSERT_TRUE(rig.ok);

      ASSERT_EQ(rig.graph.Run(), S_OK);
      if (!rig.sink->WaitForEndOfStream(kWaitMs)) {
        ADD_FAILURE() << "the stream stalled after " << rig.sink->SampleCount() << " frames";
        continue;
      }
      EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
      // Each frame lasts as long as its blocks, and so does the segment: the times come from
      // the header's block count.
      EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, 0, 0, 0));
    }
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
  const size_t taken = rig.sink->SampleCount();
  rig.sink->StopHolding();
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  EXPECT_TRUE(rig.graph.WaitForEvent(EC_COMPLETE, kWaitMs));

  // The frames read ahead but not taken when the stop came are read again: the stream goes on
  // at the first frame the sink did not take, in a segment that starts at its time and counts
  // its times from it.
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, taken, expected.TimeOf(taken), taken));
}

// A renderer takes a few samples and holds the next one when the graph stops, the reader
// having read on ahead of it; whatever the segment was (from the start, from a seek, from an
// earlier resume, with a stop position) and however the runs went, the run after the last stop
// goes on at the first frame the renderer did not take: a segment at that frame's time (the
// seek's, when it took none of the segment) that counts its times from that frame. A seek
// after the last stop wins.
TEST_F(StreamingTest, AStopBeforeTheEndGoesOnAtTheFirstFrameTheRendererDidNotTake) {
  struct Run {
    bool pause;  // enter Paused rather than Running
    LONG taken;  // samples the sink takes before it holds one; then the graph stops
    bool waitForHold = true;  // false: the graph stops at once
  };
  struct Case {
    const char* what;
    std::optional<size_t> seekInto;   // a seek while stopped, a third of the way into this frame
    std::optional<size_t> stopAfter;  // a stop position a little after this frame's start
    std::vector<Run> runs;
    std::optional<size_t> seekAtLast = {};  // a seek as seekInto after the runs
  };
  const Case cases[] = {
      {"some frames, in the middle of a batch", {}, {}, {{false, 25}}},
      {"nothing", {}, {}, {{false, 0}}},
      {"some frames after a seek", 40, {}, {{false, 13}}},
      {"nothing after a seek", 40, {}, {{false, 0}, {true, 0}}},
      {"resumed, then paused and stopped at once, then resumed again", {}, {},
       {{false, 7}, {true, 0, false}, {false, 0, false}, {true, 11}}},
      {"a stop position held", 10, 60, {{false, 30}, {true, 5}}},
      {"a seek while stopped after some frames", {}, {}, {{false, 20}}, 50},
  };
  const std::vector<FileCase> files = {
      {"AMR with mode changes",
       [] {
         return stream_test::FromAmrBuilder(filter_test::Amr12200(300).Frames(0, 40).Frame(8));
       },
       ".amr"},
      {"AMR-WB",
       [] {
         testing_support::AmrFileBuilder builder(testing_support::AmrBand::Wide);
         builder.Frames(8, 150).Frame(9).Frames(2, 150);
         return stream_test::FromAmrBuilder(builder);
       },
       ".awb"},
      {"ADTS with CRC and two-block frames",
       [] { return stream_test::FromAdtsBuilder(MixedAdts()); }, ".aac"},
      {"aac_lc_48000_stereo_speech.aac",
       [] { return stream_test::FromFile(DataFile("aac_lc_48000_stereo_speech.aac")); }, ""},
  };
  for (const FileCase& f : files) {
    const ExpectedStream expected = f.make();
    TempFile file(expected.file, f.suffix[0] != 0 ? f.suffix : ".bin");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.what) + ": " + c.what);
      HRESULT hr = S_OK;
      auto* gated = new CGatedSink(nullptr, &hr);
      gated->AddRef();
      StreamRig rig(file.Path(), gated);
      ASSERT_TRUE(rig.ok);
      const auto intoFrame = [&](size_t frame) {
        return expected.TimeOf(frame) + (expected.TimeOf(frame + 1) - expected.TimeOf(frame)) / 3;
      };
      const REFERENCE_TIME seek = c.seekInto ? intoFrame(*c.seekInto) : 0;
      const std::optional<REFERENCE_TIME> stop =
          c.stopAfter ? std::optional(expected.TimeOf(*c.stopAfter) + 1000) : std::nullopt;
      if (c.seekInto || stop) {
        ASSERT_EQ(rig.SeekTo(seek, stop), S_OK);
      }

      size_t first = c.seekInto.value_or(0);
      bool anyTaken = false;
      for (const Run& run : c.runs) {
        gated->Clear();
        gated->Admit(run.taken);
        ASSERT_EQ(run.pause ? rig.graph.Pause() : rig.graph.Run(), S_OK);
        if (run.waitForHold) {
          ASSERT_TRUE(gated->WaitForSamples(static_cast<size_t>(run.taken), kWaitMs));
          ASSERT_TRUE(gated->WaitForHeldUp(1, kWaitMs));
        }
        ASSERT_EQ(rig.graph.Stop(), S_OK);
        const std::vector<SinkRecord> samples = gated->Samples();
        ASSERT_EQ(samples.size(), static_cast<size_t>(run.waitForHold ? run.taken : 0));
        first += samples.size();
        anyTaken = anyTaken || !samples.empty();
      }
      size_t landing = c.seekInto.value_or(0);
      REFERENCE_TIME segmentStart = anyTaken ? expected.TimeOf(first) : seek;
      if (c.seekAtLast) {
        segmentStart = intoFrame(*c.seekAtLast);
        ASSERT_EQ(rig.SeekTo(segmentStart), S_OK);
        first = landing = *c.seekAtLast;
        anyTaken = false;
      }
      gated->Clear();
      gated->Open();
      ASSERT_EQ(rig.graph.Run(), S_OK);
      ASSERT_TRUE(gated->WaitForEndOfStream(kWaitMs));
      const size_t end = c.stopAfter ? *c.stopAfter + 1 : SIZE_MAX;
      EXPECT_TRUE(IsDeliveryFrom(gated->Records(), expected, first, segmentStart,
                                 anyTaken ? first : landing, end,
                                 stop.value_or(expected.Duration())));
    }
  }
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
  const size_t taken = rig.sink->SampleCount();
  EXPECT_GE(taken, before);
  rig.sink->StopHolding();
  rig.sink->Clear();
  ASSERT_EQ(rig.graph.Run(), S_OK);
  ASSERT_TRUE(rig.sink->WaitForEndOfStream(kWaitMs));
  // What the queue held and the last fill read, refused or never sent, comes again.
  EXPECT_TRUE(IsDeliveryFrom(rig.sink->Records(), expected, taken, expected.TimeOf(taken), taken));
}

}  // namespace
