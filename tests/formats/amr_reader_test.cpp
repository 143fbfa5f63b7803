// The AMR reader through the stream functions, for narrow-band and wideband files:
// recognition, measuring, cutting frames at their own boundaries with 20 ms stamps, the end of
// the stream, seeking and restarting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/file_block_reader.h"
#include "formats/media_subtypes.h"
#include "formats/stream_reader.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/formats/support/recording_frame_sink.h"
#include "tests/formats/support/stream_driver.h"

namespace {

using testing_support::AmrBand;
using testing_support::AmrFileBuilder;
using testing_support::OpenedStream;
using testing_support::ReadOnce;
using testing_support::ReadToEnd;
using testing_support::RecordingFrameSink;
using testing_support::WrittenFrame;

constexpr REFERENCE_TIME kFrame = 200000;

// What tells the two storage formats apart; the reader's behaviour is otherwise the same.
struct Band {
  const char* name;
  AmrBand band;
  ULONG firstFrame;       // the magic's length
  uint32_t comfortNoise;  // the frame type after the speech modes
  std::vector<USHORT> sizes;  // by speech mode, header byte included
  std::vector<ULONG> rates;
};

const Band kBands[] = {
    {"narrowband", AmrBand::Narrow, 6, 8, {13, 14, 16, 18, 20, 21, 27, 32},
     {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200}},
    {"wideband", AmrBand::Wide, 9, 9, {18, 24, 33, 37, 41, 47, 51, 59, 61},
     {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850}},
};

class AmrBandTest : public ::testing::TestWithParam<Band> {
 protected:
  AmrFileBuilder Builder() const { return AmrFileBuilder(GetParam().band); }
  USHORT LargestFrame() const { return GetParam().sizes.back(); }
};

INSTANTIATE_TEST_SUITE_P(Bands, AmrBandTest, ::testing::ValuesIn(kBands),
                         [](const auto& info) { return std::string(info.param.name); });

// "0K 20K 40K ..." for `count` frames from `first`, stamped from 0.
std::string Stamps(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (!text.empty()) text += ' ';
    text += std::to_string(i * 20) + "K";
  }
  return text;
}

// Every delivered frame equals the written frame it stands for, from `firstFrame` on, and
// lasts 20 ms.
void ExpectFramesMatch(const RecordingFrameSink& sink, const std::vector<uint8_t>& file,
                       const std::vector<WrittenFrame>& written, size_t firstFrame = 0) {
  ASSERT_LE(firstFrame + sink.Frames().size(), written.size());
  for (size_t i = 0; i < sink.Frames().size(); ++i) {
    const WrittenFrame& w = written[firstFrame + i];
    const std::vector<uint8_t> expected(file.begin() + static_cast<ptrdiff_t>(w.offset),
                                        file.begin() + static_cast<ptrdiff_t>(w.offset + w.length));
    ASSERT_EQ(sink.Frames()[i].bytes, expected) << "frame " << firstFrame + i;
    ASSERT_EQ(sink.Frames()[i].stop - sink.Frames()[i].start, kFrame) << "frame " << firstFrame + i;
  }
}

TEST_P(AmrBandTest, FirstHeaderByteDecides) {
  // Every possible first header byte: AMR when bits 7, 1 and 0 are clear and the type is a
  // speech mode, comfort noise or no data; the quality bit may be either.
  const Band& band = GetParam();
  for (int header = 0; header < 256; ++header) {
    AmrFileBuilder file = Builder();
    file.Raw({static_cast<uint8_t>(header)}).Frames(7, 3);
    OpenedStream stream(file.Bytes());
    const uint32_t type = (header >> 3) & 15;
    const bool amr = (header & 0x83) == 0 && (type <= band.comfortNoise || type == 15);
    EXPECT_EQ(stream.openResult, amr ? S_OK : E_UNEXPECTED) << "header " << header;
    if (amr) {
      EXPECT_EQ(stream.state.isAmr, 1);
      EXPECT_EQ(stream.state.isWideband, band.band == AmrBand::Wide ? 1 : 0);
      EXPECT_EQ(stream.FilePosition(), band.firstFrame) << "header " << header;
    }
  }
}

TEST(AmrRecognition, RefusedFiles) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  };
  const std::vector<uint8_t> frames = AmrFileBuilder(false).Frames(7, 5).Bytes();
  const auto magicThenFrames = [&](const std::string& magic) {
    std::vector<uint8_t> bytes(magic.begin(), magic.end());
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    return bytes;
  };
  std::vector<uint8_t> wrongMagic = AmrFileBuilder().Frames(7, 5).Bytes();
  wrongMagic[4] = 'X';
  std::vector<uint8_t> wrongWideMagic = AmrFileBuilder(AmrBand::Wide).Frames(7, 5).Bytes();
  wrongWideMagic[6] = 'V';
  // A wideband magic followed by a header with bit 0 set.
  std::vector<uint8_t> badWideHeader = AmrFileBuilder(AmrBand::Wide).Frames(7, 5).Bytes();
  badWideHeader[9] |= 1;
  const Case cases[] = {
      {{'#', '!', 'A', 'M', 'R'}, "5 bytes"},
      {{'#', '!', 'A', 'M', 'R', '\n'}, "the magic alone"},
      {{'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'}, "the wideband magic alone"},
      {{'#', '!', 'A', 'M', 'R', '-', 'W', 'B'}, "8 bytes of the wideband magic"},
      {magicThenFrames("#!AMR_MC1.0\n"), "the narrow-band multi-channel magic"},
      {magicThenFrames("#!AMR-WB_MC1.0\n"), "the wideband multi-channel magic"},
      {wrongMagic, "wrong magic"},
      {wrongWideMagic, "wrong wideband magic"},
      {badWideHeader, "wideband magic, first header with bit 0 set"},
      {frames, "frames without the magic"},
      {{}, "empty file"},
  };
  for (const Case& c : cases) {
    OpenedStream stream(c.bytes);
    EXPECT_EQ(stream.openResult, E_UNEXPECTED) << c.what;
  }
}

TEST_P(AmrBandTest, FilesOfFourGibibytesOrMoreAreRefused) {
  std::vector<uint8_t> head = Builder().Frames(7, 10).Bytes();
  testing_support::TempFile file(head);
  std::error_code error;
  std::filesystem::resize_file(file.Path(), (1ull << 32) + 100, error);  // sparse
  if (error) GTEST_SKIP() << "no sparse 4 GiB file here: " << error.message();
  testing_support::FileHandle handle(file.Path());
  ASSERT_TRUE(handle.IsOpen());
  StreamState state;
  state.fileHandle = handle.Get();
  EXPECT_EQ(OpenStream(state), E_UNEXPECTED);
}

TEST_P(AmrBandTest, EachModeGivesItsSizeRateAndTwentyMillisecondFrames) {
  const Band& band = GetParam();
  for (uint32_t type = 0; type < band.sizes.size(); ++type) {
    AmrFileBuilder file = Builder();
    file.Frames(type, 50);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK) << type;
    const StreamState& s = stream.state;
    EXPECT_EQ(s.frameType, type);
    EXPECT_EQ(s.unitSize, band.sizes[type]);
    EXPECT_EQ(s.bitRate, band.rates[type]);
    EXPECT_EQ(s.frameDuration, kFrame);
    EXPECT_EQ(s.frameCount, 50u);
    EXPECT_EQ(s.totalDuration, 50 * kFrame);
    EXPECT_EQ(s.fileSize, band.firstFrame + 50u * band.sizes[type]);
    EXPECT_EQ(s.frameIndex, 0u);
    EXPECT_EQ(s.bytesConsumed, 0u);

    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    EXPECT_EQ(sink.Events(), Stamps(50) + " eos") << type;
    ExpectFramesMatch(sink, file.Bytes(), file.Frames());
  }
}

TEST(AmrMeasure, ThousandFramesOfTwelvePointTwoLastTwentySeconds) {
  OpenedStream stream(AmrFileBuilder().Frames(7, 1000).Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.fileSize, 32006u);
  EXPECT_EQ(stream.state.totalDuration, 200000000);
}

TEST_P(AmrBandTest, MixedModesAndSilenceFramesAreCutAtTheirOwnBoundaries) {
  // Starts with comfort noise; modes change; no-data frames, the unused types up to 14 and
  // bad-quality frames sit between speech frames.
  const Band& band = GetParam();
  const uint32_t cn = band.comfortNoise;
  const uint32_t unused = cn + 1;
  AmrFileBuilder file = Builder();
  file.Frame(cn).Frames(15, 3).Frame(7).Frame(7, false).Frame(0).Frame(cn).Frame(15)
      .Frame(3).Frame(unused).Frame(14).Frame(5).Frames(6, 2).Frame(cn).Frames(15, 2).Frame(1)
      .Frame(2).Frame(4).Frame(static_cast<uint32_t>(band.sizes.size() - 1)).Frame(7);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  const size_t frames = file.Frames().size();
  EXPECT_EQ(stream.state.frameCount, frames);
  EXPECT_EQ(stream.state.totalDuration, static_cast<REFERENCE_TIME>(frames) * kFrame);
  // The first speech frame (mode 7) names the mode, not the comfort-noise frame.
  EXPECT_EQ(stream.state.frameType, 7);
  EXPECT_EQ(stream.state.bitRate, band.rates[7]);
  EXPECT_EQ(stream.state.unitSize, band.sizes[7]);

  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), Stamps(frames) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());
  EXPECT_EQ(sink.Frames()[0].bytes.size(), 6u);
  EXPECT_EQ(sink.Frames()[1].bytes.size(), 1u);
}

TEST_P(AmrBandTest, FileWithoutSpeechHasNoBitRate) {
  const uint32_t cn = GetParam().comfortNoise;
  AmrFileBuilder file = Builder();
  file.Frame(cn).Frames(15, 7).Frame(cn).Frames(15, 7);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.bitRate, 0u);
  EXPECT_EQ(stream.state.unitSize, LargestFrame());
  EXPECT_EQ(stream.state.frameCount, 16u);
  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), Stamps(16) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());
}

TEST_P(AmrBandTest, LastFrameCutShortIsDeliveredWithItsRealLength) {
  const size_t whole = GetParam().sizes[7];
  for (size_t cut : {size_t{1}, size_t{10}, whole - 1}) {
    AmrFileBuilder file = Builder();
    file.Frames(7, 10).CutEnd(cut);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK);
    EXPECT_EQ(stream.state.frameCount, 10u) << cut;
    EXPECT_EQ(stream.state.totalDuration, 10 * kFrame);
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    EXPECT_EQ(sink.Events(), Stamps(10) + " eos");
    ExpectFramesMatch(sink, file.Bytes(), file.Frames());
    EXPECT_EQ(sink.Frames().back().bytes.size(), whole - cut);
  }
}

// Zero bytes read as frames of the lowest mode, marked damaged. A file padded with zeros
// after its last frame (space reserved by a recorder, a download that set its size first)
// holds only its frames; zeros that more frames follow are frames of the stream.
TEST_P(AmrBandTest, ZerosAfterTheLastFrameAreNoFrames) {
  const USHORT zeroFrame = GetParam().sizes[0];
  const std::vector<uint8_t> zeroFrames(3u * zeroFrame, 0);
  struct Case {
    const char* what;
    AmrFileBuilder file;
    uint64_t padding;  // zero bytes after the file's own
    size_t frames;     // the frames of the stream, the first of file.Frames()
  };
  std::vector<Case> cases;
  cases.push_back({"a mebibyte of zeros", Builder().Frames(7, 10), 1u << 20, 10});
  cases.push_back({"zeros that end inside a frame", Builder().Frames(7, 10), zeroFrame + 5u, 10});
  cases.push_back({"nothing but zeros", Builder(), 4000, 0});
  cases.push_back(
      {"zero frames between frames", Builder().Frames(7, 5).Raw(zeroFrames).Frames(7, 5), 0, 13});
  cases.push_back({"zeros, then a no-data frame", Builder().Frames(7, 10).Raw(zeroFrames).Frame(15),
                   0, 14});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenedStream stream(c.file.Bytes(), c.padding);
    ASSERT_EQ(stream.openResult, S_OK);
    EXPECT_EQ(stream.state.frameCount, c.frames);
    EXPECT_EQ(stream.state.totalDuration, static_cast<REFERENCE_TIME>(c.frames) * kFrame);
    // Zeros name no mode: the stream's mode is its first speech frame's.
    EXPECT_EQ(stream.state.bitRate, c.frames > 0 ? GetParam().rates[7] : 0u);

    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    ASSERT_EQ(sink.Frames().size(), c.frames);
    EXPECT_EQ(sink.Events(), Stamps(c.frames) + (c.frames > 0 ? " eos" : "eos"));
    // The frames written as they are; the zero frames between them as zeros.
    size_t offset = GetParam().firstFrame;
    for (const auto& frame : sink.Frames()) {
      const std::vector<uint8_t> expected(
          c.file.Bytes().begin() + static_cast<ptrdiff_t>(offset),
          c.file.Bytes().begin() + static_cast<ptrdiff_t>(offset + frame.bytes.size()));
      EXPECT_EQ(frame.bytes, expected) << "at " << offset;
      offset += frame.bytes.size();
    }
    EXPECT_EQ(offset, c.file.Bytes().size());

    // A seek past the last frame, into the zeros, ends the stream.
    stream.state.endOfStream = 0;
    ASSERT_EQ(SeekStream(stream.state, static_cast<REFERENCE_TIME>(c.frames) * kFrame), S_OK);
    EXPECT_EQ(stream.state.endOfStream, 1);
  }
}

TEST(AmrFrames, EndOfStreamThenSFalseWithoutWritingUsed) {
  OpenedStream stream(AmrFileBuilder().Frames(7, 20).Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  RecordingFrameSink sink;
  ULONG used = 77;
  // A freshly opened stream has not started: it counts as ended.
  EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
  EXPECT_EQ(used, 77u);

  stream.Start();
  EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_OK);
  EXPECT_EQ(used, 20u * 32u);
  EXPECT_EQ(sink.Frames().size(), 20u);
  EXPECT_EQ(stream.state.endOfStream, 1);
  EXPECT_EQ(stream.state.bytesConsumed, 640u);
  used = 77;
  EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
  EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
  EXPECT_EQ(used, 77u);
  EXPECT_EQ(sink.Frames().size(), 20u);
  EXPECT_EQ(ReadStreamFrames(stream.state, &sink, nullptr, 0, nullptr), E_POINTER);
}

TEST(AmrFrames, WindowsAreFilledWhileMoreThanAUnitAndTwoHundredFiftySixBytesAreFree) {
  AmrFileBuilder file;
  file.Frames(7, 3000);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  RecordingFrameSink sink;
  ULONG used = 0;
  ASSERT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_OK);
  EXPECT_EQ(sink.Frames().size(), 1991u);
  EXPECT_EQ(used, 63712u);
  EXPECT_EQ(stream.FilePosition(), 6u + 63712u);  // at the first frame not delivered
  EXPECT_EQ(stream.state.frameIndex, 1991u);

  ASSERT_EQ(ReadOnce(stream.state, sink, 288, &used), S_OK);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(sink.Frames().size(), 1991u);
  ASSERT_EQ(ReadOnce(stream.state, sink, 289, &used), S_OK);
  EXPECT_EQ(used, 32u);
  EXPECT_EQ(sink.Frames().size(), 1992u);
  EXPECT_EQ(stream.FilePosition(), 6u + 1992u * 32u);

  // Small windows all the way to the end give the same frames as one large read.
  ASSERT_EQ(ReadToEnd(stream.state, sink, 300), "");
  EXPECT_EQ(sink.Events(), Stamps(3000) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());
}

// A long file of mixed frame sizes, so that frame offsets come only from the walk; type 8 is
// comfort noise in a narrow-band file and the largest speech mode in a wideband one.
AmrFileBuilder MixedFile(size_t frames, AmrBand band = AmrBand::Narrow) {
  AmrFileBuilder file(band);
  const uint32_t pattern[] = {7, 7, 0, 8, 15, 15, 5, 3, 7, 6, 15, 1, 9};
  for (size_t i = 0; i < frames; ++i) file.Frame(pattern[i % 13]);
  return file;
}

TEST_P(AmrBandTest, SeekLandsOnTheFrameThatContainsTheStart) {
  const ULONG firstFrame = GetParam().firstFrame;
  const AmrFileBuilder file = MixedFile(1000, GetParam().band);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  struct Case {
    REFERENCE_TIME start;
    size_t frame;
  };
  const Case cases[] = {{10000000, 50},   {0, 0},         {199999, 0},     {200000, 1},
                        {51200000, 256},  {70031234, 350}, {140000000, 700}, {199800000, 999},
                        {199999999, 999}, {-5, 0},         {-10000000, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(SeekStream(stream.state, c.start), S_OK);
    const StreamState& s = stream.state;
    EXPECT_EQ(s.endOfStream, 0) << c.start;
    EXPECT_EQ(s.segmentStart, c.start < 0 ? 0 : c.start);
    EXPECT_EQ(s.frameIndex, c.frame) << c.start;
    EXPECT_EQ(s.segmentFirstFrame, c.frame);
    EXPECT_EQ(s.bytesConsumed, file.Frames()[c.frame].offset - firstFrame) << c.start;
    EXPECT_EQ(stream.FilePosition(), file.Frames()[c.frame].offset) << c.start;
    RecordingFrameSink sink;
    ULONG used = 0;
    ASSERT_EQ(ReadOnce(stream.state, sink, 1000, &used), S_OK);
    ASSERT_FALSE(sink.Frames().empty());
    EXPECT_EQ(sink.Frames()[0].start, 0) << c.start;
    EXPECT_EQ(sink.Frames()[0].stop, kFrame);
    ExpectFramesMatch(sink, file.Bytes(), file.Frames(), c.frame);
  }
}

TEST(AmrSeek, TwelvePointTwoFileToOneSecond) {
  OpenedStream stream(AmrFileBuilder().Frames(7, 1000).Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  ASSERT_EQ(SeekStream(stream.state, 10000000), S_OK);
  EXPECT_EQ(stream.state.frameIndex, 50u);
  EXPECT_EQ(stream.FilePosition(), 1606u);
  RecordingFrameSink sink;
  ULONG used = 0;
  ASSERT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_OK);
  EXPECT_EQ(sink.Frames().size(), 950u);
  EXPECT_EQ(sink.Frames()[0].stop, 200000);
}

TEST(AmrSeek, AtOrPastTheEndEndsTheStreamAndASeekBackInsideResumes) {
  const AmrFileBuilder file = MixedFile(300);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  RecordingFrameSink sink;
  ULONG used = 0;
  for (REFERENCE_TIME start : {REFERENCE_TIME{300} * kFrame, REFERENCE_TIME{300} * kFrame + 1,
                               REFERENCE_TIME{1} << 62}) {
    ASSERT_EQ(SeekStream(stream.state, start), S_OK);
    EXPECT_EQ(stream.state.endOfStream, 1) << start;
    EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
  }
  ASSERT_EQ(SeekStream(stream.state, 299 * kFrame), S_OK);
  EXPECT_EQ(stream.state.endOfStream, 0);
  sink.Mark("seek@5980");
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), "seek@5980 0K eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames(), 299);
}

TEST_P(AmrBandTest, RestartAfterTheEndRewindsAndBeforeItResumes) {
  const ULONG firstFrame = GetParam().firstFrame;
  const AmrFileBuilder file = MixedFile(40, GetParam().band);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);

  // Not started yet and no output: stays ended.
  RestartStreamIfEnded(stream.state);
  EXPECT_EQ(stream.state.endOfStream, 1);
  stream.Start();
  EXPECT_EQ(stream.state.endOfStream, 0);
  EXPECT_EQ(stream.FilePosition(), firstFrame);

  // Stopped halfway: a restart resumes at the next unread frame, stamps running on.
  RecordingFrameSink sink;
  ULONG used = 0;
  ASSERT_EQ(ReadOnce(stream.state, sink, 32 * 9 + 256, &used), S_OK);
  const size_t firstPart = sink.Frames().size();
  ASSERT_GT(firstPart, 0u);
  ASSERT_LT(firstPart, 40u);
  RestartStreamIfEnded(stream.state);
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), Stamps(40) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());

  // Ended after a seek: a restart rewinds to the first frame and a new segment from 0.
  ASSERT_EQ(SeekStream(stream.state, 30 * kFrame), S_OK);
  RecordingFrameSink tail;
  ASSERT_EQ(ReadToEnd(stream.state, tail), "");
  EXPECT_EQ(tail.Frames().size(), 10u);
  RestartStreamIfEnded(stream.state);
  EXPECT_EQ(stream.state.endOfStream, 0);
  EXPECT_EQ(stream.state.segmentStart, 0);
  EXPECT_EQ(stream.state.frameIndex, 0u);
  EXPECT_EQ(stream.state.segmentFirstFrame, 0u);
  EXPECT_EQ(stream.FilePosition(), firstFrame);
  RecordingFrameSink again;
  ASSERT_EQ(ReadToEnd(stream.state, again), "");
  EXPECT_EQ(again.Events(), Stamps(40) + " eos");
  ExpectFramesMatch(again, file.Bytes(), file.Frames());
}

// A stream stopped part way goes on at the first frame its peer did not take, in a segment
// that starts at that frame's time and counts its stamps from it; with nothing taken, where
// the segment began; with every frame taken, at the end.
TEST_P(AmrBandTest, AResumeGoesOnAtTheFrameAfterTheLastOneTaken) {
  const AmrFileBuilder file = MixedFile(1000, GetParam().band);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  struct Step {
    size_t taken;
    size_t goesOnAt;
    REFERENCE_TIME segmentStart;
  };
  // From the start, then from a seek into frame 300 (past an index point), then resumed.
  const std::vector<Step> fromStart = {
      {270, 270, 270 * kFrame}, {0, 270, 270 * kFrame}, {700, 970, 970 * kFrame}};
  const std::vector<Step> fromSeek = {
      {0, 300, 300 * kFrame + 77}, {1, 301, 301 * kFrame}, {699, 1000, 1000 * kFrame}};
  for (const auto& [seek, steps] : {std::pair{REFERENCE_TIME{0}, fromStart},
                                    std::pair{300 * kFrame + 77, fromSeek}}) {
    SCOPED_TRACE(seek);
    RestartStreamIfEnded(stream.state);
    ASSERT_EQ(SeekStream(stream.state, seek), S_OK);
    size_t first = seek / kFrame;
    for (const Step& step : steps) {
      RecordingFrameSink sink;
      ASSERT_EQ(ReadToEnd(stream.state, sink), "");
      ASSERT_EQ(sink.Frames().size(), 1000 - first);
      const bool any = step.taken > 0;
      EXPECT_EQ(ResumeStream(stream.state, any, any ? sink.Frames()[step.taken - 1].stop : 0),
                step.segmentStart);
      first = step.goesOnAt;
      EXPECT_EQ(stream.state.endOfStream, first == 1000 ? 1 : 0);
    }
    RecordingFrameSink rest;
    ASSERT_EQ(ReadToEnd(stream.state, rest), "");
    EXPECT_EQ(rest.Events(), Stamps(1000 - first) + (first == 1000 ? "eos" : " eos"));
    ExpectFramesMatch(rest, file.Bytes(), file.Frames(), first);
  }
}

TEST(AmrRestart, AfterASeekToTheEndStaysAtTheEndUntilTheNextSeek) {
  const AmrFileBuilder file = MixedFile(40);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  RecordingFrameSink sink;
  ULONG used = 0;

  // Seeked to the end while stopped: starting again must not play the file from its start.
  ASSERT_EQ(SeekStream(stream.state, 40 * kFrame), S_OK);
  RestartStreamIfEnded(stream.state);
  EXPECT_EQ(stream.state.endOfStream, 1);
  EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
  EXPECT_TRUE(sink.Frames().empty());

  // A seek back inside plays from there; reading to the end then rewinds as usual.
  ASSERT_EQ(SeekStream(stream.state, 38 * kFrame), S_OK);
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Frames().size(), 2u);
  RestartStreamIfEnded(stream.state);
  EXPECT_EQ(stream.state.endOfStream, 0);
  EXPECT_EQ(stream.FilePosition(), 6u);
}

// Cut at a frame's start or inside it, the stream ends with the last whole frame: the frame the
// cut goes through is not the stream's, unlike a last frame that the file ended inside when it
// was opened.
TEST(AmrFrames, AFileThatShrinksAfterOpenEndsTheStreamAtItsLastWholeFrame) {
  const AmrFileBuilder file = MixedFile(200);
  for (const size_t into : {size_t{0}, size_t{1}, size_t{5}}) {
    SCOPED_TRACE(into);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK);
    stream.Start();
    const size_t kept = file.Frames()[100].offset + into;
    std::filesystem::resize_file(stream.Path(), kept);
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, 1000), "");
    EXPECT_EQ(sink.Events(), Stamps(100) + " eos");
    ExpectFramesMatch(sink, file.Bytes(), file.Frames());
  }
}

TEST(FileBlockReader, AForwardWalkReadsEachBlockOnce) {
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  testing_support::TempFile file(bytes);
  testing_support::FileHandle handle(file.Path());
  FileBlockReader blocks(handle.Get(), static_cast<DWORD>(bytes.size()));
  for (DWORD offset = 0; offset < bytes.size(); ++offset) {
    const BYTE* at = blocks.At(offset, 1);
    ASSERT_NE(at, nullptr);
    ASSERT_EQ(*at, bytes[offset]);
  }
  EXPECT_EQ(blocks.Loads(), 16u);
  EXPECT_EQ(blocks.At(static_cast<DWORD>(bytes.size()) - 1, 2), nullptr);  // past the end
  EXPECT_EQ(blocks.At(0, FileBlockReader::kDefaultBlockBytes + 1), nullptr);
}

}  // namespace
