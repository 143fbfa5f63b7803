// The AMR reader through the stream functions: recognition, measuring, cutting frames at
// their own boundaries with 20 ms stamps, the end of the stream, seeking and restarting.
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

using testing_support::AmrFileBuilder;
using testing_support::OpenedStream;
using testing_support::ReadOnce;
using testing_support::ReadToEnd;
using testing_support::RecordingFrameSink;
using testing_support::WrittenFrame;

constexpr REFERENCE_TIME kFrame = 200000;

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

TEST(AmrRecognition, FirstHeaderByteDecides) {
  // Every possible first header byte: AMR when bits 7, 1 and 0 are clear and the type is a
  // speech mode, comfort noise or no data; the quality bit may be either.
  for (int header = 0; header < 256; ++header) {
    AmrFileBuilder file;
    file.Raw({static_cast<uint8_t>(header)}).Frames(7, 3);
    OpenedStream stream(file.Bytes());
    const int type = (header >> 3) & 15;
    const bool amr = (header & 0x83) == 0 && (type <= 8 || type == 15);
    EXPECT_EQ(stream.openResult, amr ? S_OK : E_UNEXPECTED) << "header " << header;
    if (amr) {
      EXPECT_EQ(stream.state.isAmr, 1);
      EXPECT_EQ(stream.FilePosition(), 6u) << "header " << header;
    }
  }
}

TEST(AmrRecognition, RefusedFiles) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  };
  std::vector<uint8_t> wideband = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
  const std::vector<uint8_t> frames = AmrFileBuilder(false).Frames(7, 5).Bytes();
  wideband.insert(wideband.end(), frames.begin(), frames.end());
  std::vector<uint8_t> wrongMagic = AmrFileBuilder().Frames(7, 5).Bytes();
  wrongMagic[4] = 'X';
  const Case cases[] = {
      {{'#', '!', 'A', 'M', 'R'}, "5 bytes"},
      {{'#', '!', 'A', 'M', 'R', '\n'}, "the magic alone"},
      {wideband, "wideband magic"},
      {wrongMagic, "wrong magic"},
      {frames, "frames without the magic"},
      {{}, "empty file"},
  };
  for (const Case& c : cases) {
    OpenedStream stream(c.bytes);
    EXPECT_EQ(stream.openResult, E_UNEXPECTED) << c.what;
  }
}

TEST(AmrRecognition, FilesOfFourGibibytesOrMoreAreRefused) {
  std::vector<uint8_t> head = AmrFileBuilder().Frames(7, 10).Bytes();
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

TEST(AmrMeasure, EachModeGivesItsSizeRateAndTwentyMillisecondFrames) {
  struct Mode {
    uint32_t type;
    USHORT unitSize;
    ULONG bitRate;
  };
  const Mode modes[] = {{0, 13, 4750}, {1, 14, 5150}, {2, 16, 5900},  {3, 18, 6700},
                        {4, 20, 7400}, {5, 21, 7950}, {6, 27, 10200}, {7, 32, 12200}};
  for (const Mode& mode : modes) {
    AmrFileBuilder file;
    file.Frames(mode.type, 50);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK) << mode.type;
    const StreamState& s = stream.state;
    EXPECT_EQ(s.frameType, mode.type);
    EXPECT_EQ(s.unitSize, mode.unitSize);
    EXPECT_EQ(s.bitRate, mode.bitRate);
    EXPECT_EQ(s.frameDuration, kFrame);
    EXPECT_EQ(s.frameCount, 50u);
    EXPECT_EQ(s.totalDuration, 50 * kFrame);
    EXPECT_EQ(s.fileSize, 6u + 50u * mode.unitSize);
    EXPECT_EQ(s.frameIndex, 0u);
    EXPECT_EQ(s.bytesConsumed, 0u);

    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    EXPECT_EQ(sink.Events(), Stamps(50) + " eos") << mode.type;
    ExpectFramesMatch(sink, file.Bytes(), file.Frames());
  }
}

TEST(AmrMeasure, ThousandFramesOfTwelvePointTwoLastTwentySeconds) {
  OpenedStream stream(AmrFileBuilder().Frames(7, 1000).Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.fileSize, 32006u);
  EXPECT_EQ(stream.state.totalDuration, 200000000);
}

TEST(AmrFrames, MixedModesAndSilenceFramesAreCutAtTheirOwnBoundaries) {
  // Starts with comfort noise; modes change; no-data frames, the unused types 9 to 14 and
  // bad-quality frames sit between speech frames.
  AmrFileBuilder file;
  file.Frame(8).Frames(15, 3).Frame(7).Frame(7, false).Frame(0).Frame(8).Frame(15)
      .Frame(3).Frame(9).Frame(14).Frame(5).Frames(6, 2).Frame(8).Frames(15, 2).Frame(1)
      .Frame(2).Frame(4).Frame(7);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  const size_t frames = file.Frames().size();
  EXPECT_EQ(stream.state.frameCount, frames);
  EXPECT_EQ(stream.state.totalDuration, static_cast<REFERENCE_TIME>(frames) * kFrame);
  // The first speech frame (12.2 kbit/s) names the mode, not the comfort-noise frame.
  EXPECT_EQ(stream.state.frameType, 7);
  EXPECT_EQ(stream.state.bitRate, 12200u);
  EXPECT_EQ(stream.state.unitSize, 32);

  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), Stamps(frames) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());
  EXPECT_EQ(sink.Frames()[0].bytes.size(), 6u);
  EXPECT_EQ(sink.Frames()[1].bytes.size(), 1u);
}

TEST(AmrFrames, FileWithoutSpeechHasNoBitRate) {
  AmrFileBuilder file;
  file.Frame(8).Frames(15, 7).Frame(8).Frames(15, 7);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.bitRate, 0u);
  EXPECT_EQ(stream.state.unitSize, 32);
  EXPECT_EQ(stream.state.frameCount, 16u);
  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), Stamps(16) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());
}

TEST(AmrFrames, LastFrameCutShortIsDeliveredWithItsRealLength) {
  for (size_t cut : {1u, 10u, 31u}) {
    AmrFileBuilder file;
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
    EXPECT_EQ(sink.Frames().back().bytes.size(), 32u - cut);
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

// A long file of mixed frame sizes, so that frame offsets come only from the walk.
AmrFileBuilder MixedFile(size_t frames) {
  AmrFileBuilder file;
  const uint32_t pattern[] = {7, 7, 0, 8, 15, 15, 5, 3, 7, 6, 15, 1};
  for (size_t i = 0; i < frames; ++i) file.Frame(pattern[i % 12]);
  return file;
}

TEST(AmrSeek, LandsOnTheFrameThatContainsTheStart) {
  const AmrFileBuilder file = MixedFile(1000);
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
    EXPECT_EQ(s.bytesConsumed, file.Frames()[c.frame].offset - 6) << c.start;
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

TEST(AmrRestart, AfterTheEndRewindsAndBeforeItResumes) {
  const AmrFileBuilder file = MixedFile(40);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);

  // Not started yet and no output: stays ended.
  RestartStreamIfEnded(stream.state);
  EXPECT_EQ(stream.state.endOfStream, 1);
  stream.Start();
  EXPECT_EQ(stream.state.endOfStream, 0);
  EXPECT_EQ(stream.FilePosition(), 6u);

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
  EXPECT_EQ(stream.FilePosition(), 6u);
  RecordingFrameSink again;
  ASSERT_EQ(ReadToEnd(stream.state, again), "");
  EXPECT_EQ(again.Events(), Stamps(40) + " eos");
  ExpectFramesMatch(again, file.Bytes(), file.Frames());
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

TEST(AmrFrames, AFileThatShrinksAfterOpenEndsTheStreamAtItsNewEnd) {
  const AmrFileBuilder file = MixedFile(200);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  const size_t kept = file.Frames()[100].offset;
  std::filesystem::resize_file(stream.Path(), kept);
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink, 1000), "");
  EXPECT_EQ(sink.Events(), Stamps(100) + " eos");
  ExpectFramesMatch(sink, file.Bytes(), file.Frames());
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
