// The open walk in steps: walked a few bytes at a time through blocks of any size, it finds
// what one pass finds (the totals and every point of the index), on real files and on damaged
// and tagged ones; and what the measures are before it is through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/stream_reader.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/formats/support/temp_file.h"

namespace {

using testing_support::DataFile;
using testing_support::FileHandle;
using testing_support::OpenedStream;

const char* const kFiles[] = {
    "amrnb_12200.amr",          "amrnb_12200_dtx.amr",         "amrnb_sox_4750.amr",
    "amrwb_23850_dtx.awb",      "amrwb_spliced.awb",           "aac_lc_44100_stereo.aac",
    "aac_lc_7350_mono.aac",     "aac_hls_timed_id3.aac",       "aac_tagged_v23_false_sync.aac",
    "aac_tagged_ape_damaged_id3v1.aac", "aac_pce_quad.aac",
};

struct Stepping {
  DWORD bytes;
  DWORD block;
};

TEST(StreamWalkTest, InStepsOfAnySizeItFindsWhatOnePassFinds) {
  const Stepping steppings[] = {{1, 16 * 1024}, {777, 16 * 1024}, {40'000, 64 * 1024},
                                {5000, 256 * 1024}};
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const OpenedStream whole(DataFile(name));
    ASSERT_EQ(whole.openResult, S_OK);
    for (const Stepping& stepping : steppings) {
      SCOPED_TRACE(stepping.bytes);
      FileHandle handle(DataFile(name));
      StreamState state;
      state.fileHandle = handle.Get();
      StreamWalk walk;
      ASSERT_EQ(BeginStream(state, &walk), S_OK);
      DWORD reached = walk.Totals().reached;
      int steps = 0;
      while (!walk.Step(state.fileHandle, stepping.bytes, stepping.block)) {
        // Each step goes on where the last stopped, and publishes how far it got.
        ASSERT_GE(walk.Totals().reached, reached);
        reached = walk.Totals().reached;
        EXPECT_EQ(state.seekIndex.CoveredOffset(), reached);
        EXPECT_EQ(state.seekIndex.CoveredTime(), walk.Totals().duration);
        ASSERT_LT(++steps, 10'000'000);
      }
      ApplyWalk(state, walk.Totals());
      EXPECT_TRUE(state.walkEnded);
      EXPECT_EQ(state.frameCount, whole.state.frameCount);
      EXPECT_EQ(state.totalDuration, whole.state.totalDuration);
      EXPECT_EQ(state.bitRate, whole.state.bitRate);
      EXPECT_EQ(state.streamEnd, whole.state.streamEnd);
      EXPECT_EQ(state.unitSize, whole.state.unitSize);
      EXPECT_EQ(state.largestFrame, whole.state.largestFrame);
      ASSERT_EQ(state.seekIndex.size(), whole.state.seekIndex.size());
      for (size_t i = 0; i < state.seekIndex.size(); ++i) {
        EXPECT_EQ(state.seekIndex[i].offset, whole.state.seekIndex[i].offset) << i;
        EXPECT_EQ(state.seekIndex[i].frame, whole.state.seekIndex[i].frame) << i;
        EXPECT_EQ(state.seekIndex[i].time, whole.state.seekIndex[i].time) << i;
      }
    }
  }
}

TEST(StreamWalkTest, BeforeItIsThroughTheMeasuresAreTheWalkedPartsRateOverTheStream) {
  struct Case {
    const char* name;
    bool constantRate;  // every frame the same size: the estimate is the measure
  };
  const Case cases[] = {{"amrnb_12200.amr", true}, {"amrwb_23050.awb", true},
                        {"amrnb_12200_dtx.amr", false}, {"aac_lc_44100_stereo.aac", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedStream whole(DataFile(c.name));
    ASSERT_EQ(whole.openResult, S_OK);
    FileHandle handle(DataFile(c.name));
    StreamState state;
    state.fileHandle = handle.Get();
    StreamWalk walk;
    ASSERT_EQ(BeginStream(state, &walk), S_OK);
    // A part of the file, then the estimate.
    ASSERT_FALSE(walk.Step(state.fileHandle, 1500, 16 * 1024));
    ApplyWalk(state, walk.Totals());
    EXPECT_FALSE(state.walkEnded);
    EXPECT_GT(state.frameCount, walk.Totals().frames);
    EXPECT_GT(state.totalDuration, walk.Totals().duration);
    if (c.constantRate) {
      EXPECT_EQ(state.totalDuration, whole.state.totalDuration);
    } else {
      // Within a quarter of the measure on these steady files; nothing closer is promised.
      EXPECT_NEAR(static_cast<double>(state.totalDuration),
                  static_cast<double>(whole.state.totalDuration),
                  static_cast<double>(whole.state.totalDuration) / 4);
    }
    // The rest, and the measures are those of one pass.
    while (!walk.Step(state.fileHandle, 0xFFFFFFFFu, 64 * 1024)) {
    }
    ApplyWalk(state, walk.Totals());
    EXPECT_TRUE(state.walkEnded);
    EXPECT_EQ(state.totalDuration, whole.state.totalDuration);
    EXPECT_EQ(state.bitRate, whole.state.bitRate);
  }
}

}  // namespace
