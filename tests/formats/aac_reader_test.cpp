// The AAC reader through the stream functions: recognition, the decoder configuration,
// durations, cutting frames, resynchronising after damage, the end of the stream and seeking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/stream_reader.h"
#include "tests/formats/support/ape_tag_writer.h"
#include "tests/formats/support/frame_times.h"
#include "tests/formats/support/id3_tag_writer.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/formats/support/recording_frame_sink.h"
#include "tests/formats/support/stream_driver.h"

namespace {

using testing_support::AdtsFileBuilder;
using testing_support::ApeTagWriter;
using testing_support::AdtsFrameOptions;
using testing_support::FormatMilliseconds;
using testing_support::Id3v1Fields;
using testing_support::Id3v1Tag;
using testing_support::Id3v2Writer;
using testing_support::OpenedStream;
using testing_support::ReadOnce;
using testing_support::ReadToEnd;
using testing_support::RecordingFrameSink;
using testing_support::WrittenFrame;

std::vector<size_t> Range(size_t first, size_t last) {
  std::vector<size_t> out;
  for (size_t i = first; i < last; ++i) out.push_back(i);
  return out;
}

// The times of the written frames listed by index when they are delivered one after the
// other in one segment, and where the last one stops.
std::vector<REFERENCE_TIME> TimesOf(const std::vector<WrittenFrame>& frames,
                                    const std::vector<size_t>& which) {
  std::vector<testing_support::FrameTiming> timings;
  for (size_t i : which) {
    timings.push_back({frames[i].blocks * 1024, frames[i].sampleRate});
  }
  return testing_support::SegmentTimes(timings);
}

// The start of every written frame from the start of the stream, and where the last stops.
std::vector<REFERENCE_TIME> StreamTimesOf(const std::vector<WrittenFrame>& frames) {
  return TimesOf(frames, Range(0, frames.size()));
}

// The event string expected for written frames [first, last) delivered in one segment.
std::string StampsOf(const std::vector<WrittenFrame>& frames, size_t first, size_t last) {
  const std::vector<REFERENCE_TIME> times = TimesOf(frames, Range(first, last));
  std::string text;
  for (size_t i = 0; i + 1 < times.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += FormatMilliseconds(times[i]) + "K";
  }
  return text;
}

// Delivered frames equal the written frames listed by index, byte for byte, timed from the
// first of them as one segment, and each one that does not follow its predecessor in the file
// marked as a discontinuity.
void ExpectFrames(const RecordingFrameSink& sink, const std::vector<uint8_t>& file,
                  const std::vector<WrittenFrame>& written, const std::vector<size_t>& which) {
  ASSERT_EQ(sink.Frames().size(), which.size());
  const std::vector<REFERENCE_TIME> times = TimesOf(written, which);
  for (size_t i = 0; i < which.size(); ++i) {
    const WrittenFrame& w = written[which[i]];
    const std::vector<uint8_t> expected(file.begin() + static_cast<ptrdiff_t>(w.offset),
                                        file.begin() + static_cast<ptrdiff_t>(w.offset + w.length));
    ASSERT_EQ(sink.Frames()[i].bytes, expected) << "delivery " << i << " frame " << which[i];
    ASSERT_EQ(sink.Frames()[i].start, times[i]) << "delivery " << i << " frame " << which[i];
    ASSERT_EQ(sink.Frames()[i].stop, times[i + 1]) << "delivery " << i << " frame " << which[i];
    const bool afterGap =
        i > 0 && written[which[i - 1]].offset + written[which[i - 1]].length != w.offset;
    ASSERT_EQ(sink.Frames()[i].discontinuity, afterGap) << "delivery " << i << " frame " << which[i];
  }
}

TEST(AacRecognition, FirstTwoFramesDecide) {
  AdtsFrameOptions rate15;
  rate15.samplingIndex = 15;
  AdtsFrameOptions rate12;
  rate12.samplingIndex = 12;
  AdtsFrameOptions rate13;
  rate13.samplingIndex = 13;
  AdtsFrameOptions rate14;
  rate14.samplingIndex = 14;
  AdtsFrameOptions profile2;
  profile2.profile = 2;
  AdtsFrameOptions profile3;
  profile3.profile = 3;
  AdtsFrameOptions layer1;
  layer1.layer = 1;
  AdtsFrameOptions lengthZero;
  lengthZero.lengthOverride = 0;
  AdtsFrameOptions crc;
  crc.crc = true;
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<uint8_t> frames = AdtsFileBuilder().Frames(5, 200).Bytes();
  tagged.insert(tagged.end(), frames.begin(), frames.end());

  struct Case {
    std::vector<uint8_t> bytes;
    HRESULT result;
    ULONG frames;
    const char* what;
  };
  const Case cases[] = {
      {AdtsFileBuilder().Frame(200).Frame(200).Bytes(), S_OK, 2, "two valid frames"},
      {AdtsFileBuilder().Frames(2, 200, crc).Bytes(), S_OK, 2, "frames with CRC"},
      {AdtsFileBuilder().Frame(200).Frame(200).CutEnd(150).Bytes(), S_OK, 1,
       "a second frame cut short after its header"},
      {AdtsFileBuilder().Frame(200).Junk(8).Bytes(), E_UNEXPECTED, 0, "one frame then junk"},
      {AdtsFileBuilder().Frame(200).Junk(500).Bytes(), E_UNEXPECTED, 0, "one frame then more junk"},
      {AdtsFileBuilder().Frame(200).Bytes(), E_UNEXPECTED, 0, "exactly one frame"},
      {AdtsFileBuilder().Frame(200).Frame(200).CutEnd(196).Bytes(), E_UNEXPECTED, 0,
       "a second header cut short"},
      {tagged, S_OK, 5, "an ID3v2 tag in front"},
      {std::vector<uint8_t>(tagged.begin(), tagged.begin() + 15), E_UNEXPECTED, 0,
       "an ID3v2 tag that runs past the end"},
      {AdtsFileBuilder().Frame(200, rate15).Frame(200).Bytes(), E_UNEXPECTED, 0, "first rate index 15"},
      {AdtsFileBuilder().Frame(200).Frame(200, rate15).Bytes(), E_UNEXPECTED, 0, "second rate index 15"},
      {AdtsFileBuilder().Frames(2, 200, rate12).Bytes(), S_OK, 2, "rate index 12 (7350 Hz)"},
      {AdtsFileBuilder().Frame(200, rate13).Frame(200).Bytes(), E_UNEXPECTED, 0, "rate index 13"},
      {AdtsFileBuilder().Frame(200).Frame(200, rate14).Bytes(), E_UNEXPECTED, 0, "second rate index 14"},
      {AdtsFileBuilder().Frames(2, 200, profile2).Bytes(), S_OK, 2, "profile 2 (Low Complexity)"},
      {AdtsFileBuilder().Frame(200, profile3).Frame(200).Bytes(), E_UNEXPECTED, 0, "profile 3"},
      {AdtsFileBuilder().Frame(200).Frame(200, profile3).Bytes(), E_UNEXPECTED, 0, "second profile 3"},
      {AdtsFileBuilder().Frame(200).Frame(200, layer1).Bytes(), E_UNEXPECTED, 0, "second layer 1"},
      {AdtsFileBuilder().Frame(200, lengthZero).Frame(200).Bytes(), E_UNEXPECTED, 0, "length 0"},
      {AdtsFileBuilder().Frame(200).Frame(200, lengthZero).Bytes(), E_UNEXPECTED, 0, "second length 0"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0xFF, 0xF1}, E_UNEXPECTED, 0, "shorter than two headers"},
  };
  for (const Case& c : cases) {
    OpenedStream stream(c.bytes);
    EXPECT_EQ(stream.openResult, c.result) << c.what;
    if (c.result != S_OK) continue;
    EXPECT_EQ(stream.state.isAmr, 0) << c.what;
    EXPECT_EQ(stream.state.frameCount, c.frames) << c.what;
    EXPECT_EQ(stream.FilePosition(), stream.state.firstFrameOffset) << c.what;
    EXPECT_EQ(stream.state.unitSize, 8192);
  }
}

TEST(AacMeasure, AudioConfigComesFromTheHeaderThatGivesChannelsAndRate) {
  struct Case {
    AdtsFrameOptions options;
    BYTE config0;
    BYTE config1;
  };
  AdtsFrameOptions lcStereo44;  // FF F1 50 80
  AdtsFrameOptions mainMono48;
  mainMono48.profile = 0;
  mainMono48.samplingIndex = 3;
  mainMono48.channels = 1;
  AdtsFrameOptions lc8000ch6;
  lc8000ch6.samplingIndex = 11;
  lc8000ch6.channels = 6;
  AdtsFrameOptions channels0;
  channels0.channels = 0;
  AdtsFrameOptions lc7350;
  lc7350.samplingIndex = 12;
  lc7350.channels = 1;
  AdtsFrameOptions channels7;
  channels7.channels = 7;
  AdtsFrameOptions profile2Mono48;  // profile 2 as some muxers write it: Low Complexity
  profile2Mono48.profile = 2;
  profile2Mono48.samplingIndex = 3;
  profile2Mono48.channels = 1;
  const Case cases[] = {{lcStereo44, 0x12, 0x10}, {mainMono48, 0x09, 0x88},
                        {lc8000ch6, 0x15, 0xB0},  {channels0, 0x12, 0x00},
                        {lc7350, 0x16, 0x08},     {channels7, 0x12, 0x38},
                        {profile2Mono48, 0x11, 0x88}};
  for (const Case& c : cases) {
    AdtsFileBuilder file;
    file.Frames(3, 100, c.options);
    ASSERT_EQ(file.Bytes()[0], 0xFF);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK);
    EXPECT_EQ(stream.state.audioConfig[0], c.config0);
    EXPECT_EQ(stream.state.audioConfig[1], c.config1);
  }
  // The header of the first frame of the first case starts FF F1 50 80.
  const std::vector<uint8_t> head = testing_support::AdtsHeaderBytes(100);
  EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xF1, 0x50, 0x80}));
}

TEST(AacMeasure, AFirstFrameOfAnotherRateAndChannelsIsTimedByItsOwnRate) {
  // The first frame is Main profile, 48000 Hz, mono; the rest LC, 44100 Hz, stereo. The
  // channels, the rate and the configuration bytes all come from the second frame's header;
  // the duration counts the first frame at its own rate, then the rest from where it stops.
  AdtsFrameOptions first;
  first.profile = 0;
  first.samplingIndex = 3;
  first.channels = 1;
  AdtsFileBuilder file;
  file.Frame(300, first).Frames(50, 300);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.adtsHeader.sampleRate, 44100u);
  EXPECT_EQ(stream.state.adtsHeader.channelConfiguration, 2);
  EXPECT_EQ(stream.state.audioConfig[0], 0x12);
  EXPECT_EQ(stream.state.audioConfig[1], 0x10);
  const REFERENCE_TIME firstStop = 213333;
  EXPECT_EQ(stream.state.totalDuration, firstStop + 50 * 1024 * 10000000LL / 44100);

  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 51));
  EXPECT_EQ(sink.Frames()[1].start, firstStop);
  EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration);
}

TEST(AacMeasure, DurationsCountEveryFrameAndMatchTheFramesDelivered) {
  AdtsFrameOptions at48;
  at48.samplingIndex = 3;
  AdtsFrameOptions at8;
  at8.samplingIndex = 11;
  at8.channels = 1;
  AdtsFrameOptions at7350;
  at7350.samplingIndex = 12;
  at7350.channels = 1;
  AdtsFrameOptions fourBlocks;
  fourBlocks.blocks = 4;
  struct Case {
    AdtsFrameOptions options;
    size_t frames;
    REFERENCE_TIME frameDuration;
    REFERENCE_TIME totalDuration;
    ULONG bitRate;
    const char* what;
  };
  const Case cases[] = {
      {{}, 100, 232199, 23219954, 127821, "44100 Hz"},
      {at48, 100, 213333, 21333333, 139125, "48000 Hz"},
      {at8, 100, 1280000, 128000000, 23187, "8000 Hz"},
      {at7350, 100, 1393197, 139319727, 21303, "7350 Hz"},
      {fourBlocks, 25, 928798, 23219954, 31955, "four raw data blocks"},
  };
  for (const Case& c : cases) {
    AdtsFileBuilder file;
    file.Frames(c.frames, 371, c.options);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK) << c.what;
    EXPECT_EQ(stream.state.frameCount, c.frames) << c.what;
    EXPECT_EQ(stream.state.totalDuration, c.totalDuration) << c.what;
    EXPECT_EQ(stream.state.bitRate, c.bitRate) << c.what;
    EXPECT_EQ(stream.state.adtsHeader.sampleRate, file.Frames()[1].sampleRate) << c.what;

    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "") << c.what;
    EXPECT_EQ(sink.Events(), StampsOf(file.Frames(), 0, c.frames) + " eos") << c.what;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, c.frames));
    EXPECT_EQ(sink.Frames()[0].stop, c.frameDuration) << c.what;
    // Times are counted in samples, so the last frame stops exactly at the duration.
    EXPECT_EQ(sink.Frames().back().stop, c.totalDuration) << c.what;
  }
}

TEST(AacMeasure, TenHoursOfFramesEndWhereTheirSamplesDo) {
  // 10 hours at 44100 Hz in frames of four raw data blocks and no payload. Cutting each
  // frame's duration to whole units and adding them up would end the stream 7 ms early (85 ms
  // with frames of one block).
  AdtsFrameOptions fourBlocks;
  fourBlocks.blocks = 4;
  const size_t frames = 10ull * 3600 * 44100 / 4096;
  AdtsFileBuilder file;
  file.Frames(frames, 7, fourBlocks);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  ASSERT_EQ(stream.state.frameCount, frames);
  const REFERENCE_TIME end = static_cast<REFERENCE_TIME>(frames * 4096 * 10000000ull / 44100);
  EXPECT_EQ(stream.state.totalDuration, end);
  EXPECT_GT(end - static_cast<REFERENCE_TIME>(frames) * 928798, 70000);

  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  ASSERT_EQ(sink.Frames().size(), frames);
  for (size_t i = 0; i < frames; ++i) {
    ASSERT_EQ(sink.Frames()[i].start, static_cast<REFERENCE_TIME>(i * 4096 * 10000000ull / 44100))
        << "frame " << i;
  }
  EXPECT_EQ(sink.Frames().back().stop, end);

  // A seek near the end lands on the frame that holds it, counted from there.
  const size_t late = frames - 10;
  ASSERT_EQ(SeekStream(stream.state, static_cast<REFERENCE_TIME>(late * 4096 * 10000000ull / 44100) + 1),
            S_OK);
  RecordingFrameSink tail;
  ASSERT_EQ(ReadToEnd(stream.state, tail), "");
  ExpectFrames(tail, file.Bytes(), file.Frames(), Range(late, frames));
}

TEST(AacMeasure, FramesMayChangeBlockCountAndRate) {
  AdtsFileBuilder file;
  AdtsFrameOptions options;
  for (int i = 0; i < 60; ++i) {
    options.blocks = 1 + i % 4;
    options.samplingIndex = i < 40 ? 4 : 3;  // 44100 Hz, then 48000 Hz
    file.Frame(150 + (i * 37) % 400, options);
  }
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.frameCount, 60u);
  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), StampsOf(file.Frames(), 0, 60) + " eos");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 60));
  EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration);
  // The run at 48000 Hz starts where the last frame at 44100 Hz stopped.
  EXPECT_EQ(sink.Frames()[40].start, sink.Frames()[39].stop);
  EXPECT_EQ(sink.Frames()[41].start - sink.Frames()[40].start,
            1024 * ((file.Frames()[40].blocks) * 10000000LL) / 48000);
}

TEST(AacDamage, ReadingResumesAtTheNextFrameAndSkipsOnlyTheDamage) {
  // Frames 0-19, then damage, then frames 20-39 (of varying sizes, all delivered byte-exact).
  // A false header in the damage points at no further sync, and frames whose header is
  // broken are part of the damage.
  const std::vector<uint8_t> falseHeader = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<WrittenFrame> frames;
    std::vector<size_t> delivered;
  };
  std::vector<Case> cases;
  auto build = [](auto&& damage) {
    AdtsFileBuilder file;
    for (int i = 0; i < 20; ++i) file.Frame(120 + (i * 13) % 90);
    damage(file);
    for (int i = 0; i < 20; ++i) file.Frame(120 + (i * 29) % 90);
    return file;
  };
  {
    AdtsFileBuilder file = build([&](AdtsFileBuilder& f) { f.Junk(300).Raw(falseHeader).Junk(600); });
    cases.push_back({"a run of junk with a false header", file.Bytes(), file.Frames(), Range(0, 40)});
  }
  {
    AdtsFileBuilder file = build([](AdtsFileBuilder&) {});
    std::vector<uint8_t> bytes = file.Bytes();
    bytes[file.Frames()[20].offset] = 0x00;  // frame 20 loses its sync word
    std::vector<size_t> delivered = Range(0, 20);
    for (size_t i = 21; i < 40; ++i) delivered.push_back(i);
    cases.push_back({"a frame with a broken sync word", bytes, file.Frames(), delivered});
  }
  {
    AdtsFileBuilder file = build([](AdtsFileBuilder&) {});
    std::vector<uint8_t> bytes = file.Bytes();
    const size_t at = file.Frames()[25].offset;
    bytes[at + 3] &= 0xFC;  // frame 25's length becomes 0
    bytes[at + 4] = 0;
    bytes[at + 5] &= 0x1F;
    std::vector<size_t> delivered = Range(0, 25);
    for (size_t i = 26; i < 40; ++i) delivered.push_back(i);
    cases.push_back({"a frame whose length is 0", bytes, file.Frames(), delivered});
  }
  {
    AdtsFileBuilder file = build([](AdtsFileBuilder&) {});
    std::vector<uint8_t> bytes = file.Bytes();
    bytes[file.Frames()[30].offset + 2] |= 0x3C;  // frame 30's rate index becomes 15
    std::vector<size_t> delivered = Range(0, 30);
    for (size_t i = 31; i < 40; ++i) delivered.push_back(i);
    cases.push_back({"a frame with rate index 15", bytes, file.Frames(), delivered});
  }
  for (const Case& c : cases) {
    OpenedStream stream(c.bytes);
    ASSERT_EQ(stream.openResult, S_OK) << c.what;
    // The walk counts exactly the frames that reading delivers.
    EXPECT_EQ(stream.state.frameCount, c.delivered.size()) << c.what;
    stream.Start();
    RecordingFrameSink sink;
    // A window that holds only a few frames per call, so that resuming also happens at the
    // start of a call.
    ASSERT_EQ(ReadToEnd(stream.state, sink, 9000), "") << c.what;
    ExpectFrames(sink, c.bytes, c.frames, c.delivered);
    // Times run on from the last frame before the damage, which is not counted; the frame
    // after it is marked as a discontinuity (ExpectFrames), and only that one.
    for (size_t i = 1; i < sink.Frames().size(); ++i) {
      ASSERT_EQ(sink.Frames()[i].start, sink.Frames()[i - 1].stop) << c.what << " delivery " << i;
    }
    size_t marked = 0;
    for (const auto& frame : sink.Frames()) marked += frame.discontinuity ? 1 : 0;
    EXPECT_EQ(marked, 1u) << c.what;
    EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration) << c.what;
  }
}

TEST(AacEnd, LastFrameCutShortIsNotDelivered) {
  for (size_t cut : {1u, 100u, 193u}) {
    AdtsFileBuilder file;
    file.Frames(10, 200).CutEnd(cut);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK);
    EXPECT_EQ(stream.state.frameCount, 9u) << cut;
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    EXPECT_EQ(sink.Events(), StampsOf(file.Frames(), 0, 9) + " eos") << cut;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 9));
  }
}

TEST(AacEnd, TrailingBytesThatAreNoFrameAreNeverDelivered) {
  const std::vector<std::vector<uint8_t>> tails = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0},                      // fewer than 10 bytes
      {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0},     // a header of a 9-byte frame, cut
      {0xFF, 0xF1, 0x50, 0x80, 0x00, 0xFF},             // fewer bytes than a header
      {0xFF, 0xF1, 0x50},                               // a header cut short
      std::vector<uint8_t>(50, 0x11),                   // more than 10 bytes of junk
  };
  for (const std::vector<uint8_t>& tail : tails) {
    AdtsFileBuilder file;
    file.Frames(10, 200).Raw(tail);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK);
    EXPECT_EQ(stream.state.frameCount, 10u) << tail.size();
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 10));
    EXPECT_EQ(stream.state.endOfStream, 1);
    ULONG used = 5;
    EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
    EXPECT_EQ(used, 5u);
  }
}

// A file padded with zeros after its last frame (a download that set its size first, a
// recorder that reserved space) is its frames alone: the duration and the bit rate are
// theirs, and reading ends with the last of them.
TEST(AacEnd, ZerosPaddedAfterTheLastFrameCountForNothing) {
  AdtsFrameOptions at96000;
  at96000.samplingIndex = 0;
  struct Case {
    const char* what;
    AdtsFrameOptions options;
    size_t frames;
    size_t frameBytes;
    uint64_t zeros;
  };
  const Case cases[] = {
      {"3 s at 44100 Hz and 50 MB", {}, 130, 371, 50u << 20},
      {"two 96000 Hz frames and 11 MB", at96000, 2, 600, 11u << 20},
      {"two 96000 Hz frames and 12 MB", at96000, 2, 600, 12u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdtsFileBuilder file;
    file.Frames(c.frames, c.frameBytes, c.options);
    OpenedStream plain(file.Bytes());
    OpenedStream padded(file.Bytes(), c.zeros);
    ASSERT_EQ(plain.openResult, S_OK);
    ASSERT_EQ(padded.openResult, S_OK);
    const StreamState& s = padded.state;
    EXPECT_EQ(s.frameCount, c.frames);
    EXPECT_EQ(s.totalDuration, plain.state.totalDuration);
    EXPECT_EQ(s.totalDuration, StreamTimesOf(file.Frames()).back());
    EXPECT_EQ(s.bitRate, uint64_t{c.frames * c.frameBytes} * 8 * 10'000'000 /
                             static_cast<uint64_t>(s.totalDuration));
    EXPECT_EQ(s.bitRate, plain.state.bitRate);
    EXPECT_EQ(s.largestFrame, c.frameBytes);

    padded.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(padded.state, sink), "");
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, c.frames));
  }
}

TEST(AacEnd, AWholeLastFrameIsDeliveredWhateverItsSize) {
  AdtsFrameOptions crc;
  crc.crc = true;
  struct Case {
    size_t bytes;
    AdtsFrameOptions options;
    const char* what;
  };
  const Case cases[] = {{7, {}, "the header alone"},
                        {8, {}, "one payload byte"},
                        {9, {}, "two payload bytes"},
                        {9, crc, "a header with its CRC alone"},
                        {10, crc, "a header with its CRC and one byte"}};
  for (const Case& c : cases) {
    AdtsFileBuilder file;
    file.Frames(10, 200).Frame(c.bytes, c.options);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK) << c.what;
    EXPECT_EQ(stream.state.frameCount, 11u) << c.what;
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "") << c.what;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 11));
    EXPECT_EQ(sink.Frames().back().bytes.size(), c.bytes) << c.what;
    EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration) << c.what;
  }
}

TEST(AacEnd, AShortLastFrameComesOutAfterABrokenSecondToLastFrame) {
  // Frame 20 loses its sync word; the search for the next frame finds the last one, of 8
  // bytes, because it ends exactly at the end of the file.
  AdtsFileBuilder file;
  file.Frames(20, 200).Frame(200).Frame(8);
  std::vector<uint8_t> bytes = file.Bytes();
  bytes[file.Frames()[20].offset] = 0x00;
  std::vector<size_t> delivered = Range(0, 20);
  delivered.push_back(21);
  OpenedStream stream(bytes);
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.frameCount, 21u);
  for (LONG window : {64000, 9000}) {
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, window), "") << window;
    ExpectFrames(sink, bytes, file.Frames(), delivered);
    EXPECT_TRUE(sink.Frames().back().discontinuity) << window;
    EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration) << window;
  }
}

TEST(AacWindow, NothingIsLaidDownInAWindowOfAUnitAndTwoHundredFiftySixBytesOrLess) {
  AdtsFileBuilder file;
  file.Frames(400, 371);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  RecordingFrameSink sink;
  ULONG used = 1;
  for (LONG capacity : {0, 100, 8192, 8448}) {
    ASSERT_EQ(ReadOnce(stream.state, sink, capacity, &used), S_OK) << capacity;
    EXPECT_EQ(used, 0u) << capacity;
  }
  EXPECT_TRUE(sink.Frames().empty());
  EXPECT_EQ(stream.FilePosition(), 0u);

  ASSERT_EQ(ReadOnce(stream.state, sink, 8449, &used), S_OK);
  EXPECT_EQ(used, 371u);
  ASSERT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_OK);
  // Frames go on while more than 8448 bytes are free: 150 frames of 371 bytes.
  EXPECT_EQ(used, 150u * 371u);
  EXPECT_EQ(sink.Frames().size(), 151u);
  EXPECT_EQ(stream.FilePosition(), 151u * 371u);
  EXPECT_EQ(stream.state.frameOffset, 151u * 371u);
  ASSERT_EQ(ReadToEnd(stream.state, sink, 20000), "");
  EXPECT_EQ(sink.Events(), StampsOf(file.Frames(), 0, 400) + " eos");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 400));
}

TEST(AacWindow, AFrameThatReachesPastTheGuardComesWholeWhereverTheGuardCutsIt) {
  // The bytes up to the guard are read first and the frame that crosses into the guard is
  // read on after them: the guard may cut its header or its body at any byte.
  AdtsFileBuilder file;
  for (int i = 0; i < 60; ++i) file.Frame(200 + (i * 37) % 300);
  for (LONG beyondGuard = 1; beyondGuard <= 520; beyondGuard += 1) {
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK);
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, 8448 + beyondGuard), "") << beyondGuard;
    ASSERT_EQ(sink.Events(), StampsOf(file.Frames(), 0, 60) + " eos") << beyondGuard;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 60));
  }
}

// 300 frames of 1 to 4 blocks and varying sizes: time and bytes are far from proportional.
AdtsFileBuilder VariableFile() {
  AdtsFileBuilder file;
  AdtsFrameOptions options;
  for (int i = 0; i < 300; ++i) {
    options.blocks = i < 150 ? 1 : 1 + (i * 7) % 4;
    file.Frame(i < 150 ? 600 + (i * 31) % 200 : 100 + (i * 17) % 60, options);
  }
  return file;
}

TEST(AacSeek, LandsOnTheFrameThatContainsTheStart) {
  const AdtsFileBuilder file = VariableFile();
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  const std::vector<REFERENCE_TIME> starts = StreamTimesOf(file.Frames());

  struct Case {
    REFERENCE_TIME start;
    size_t frame;
  };
  const REFERENCE_TIME total = stream.state.totalDuration;
  EXPECT_EQ(total, starts[300]);
  const Case cases[] = {
      {starts[150] + 1, 150},  // in the middle by time, far from the middle by bytes
      {starts[150], 150},      // exactly at a frame's start
      {starts[150] - 1, 149},
      {starts[64], 64},        // a point of the index
      {starts[63] + 10, 63},
      {starts[237] + 5000, 237},
      {starts[299], 299},      // the last frame
      {total - 1, 299},
      {-1, 0},                 // below 0: taken as 0
      {-100000000, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SeekStream(stream.state, c.start), S_OK);
    const REFERENCE_TIME start = c.start < 0 ? 0 : c.start;
    EXPECT_EQ(stream.state.endOfStream, 0) << c.start;
    EXPECT_EQ(stream.state.segmentStart, start);
    EXPECT_EQ(stream.state.streamTime, start);
    EXPECT_EQ(stream.FilePosition(), file.Frames()[c.frame].offset) << c.start;
    RecordingFrameSink sink;
    ULONG used = 0;
    ASSERT_EQ(ReadOnce(stream.state, sink, 9000, &used), S_OK);
    ASSERT_FALSE(sink.Frames().empty());
    // The new segment starts at 0, and its frames are counted from the one the seek landed on.
    EXPECT_EQ(sink.Frames()[0].start, 0) << c.start;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(c.frame, c.frame + sink.Frames().size()));
  }
}

TEST(AacSeek, AtOrPastTheEndEndsTheStreamAndASeekBackInsideResumes) {
  const AdtsFileBuilder file = VariableFile();
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  RecordingFrameSink sink;
  ULONG used = 0;
  const REFERENCE_TIME total = stream.state.totalDuration;
  for (REFERENCE_TIME start : {total, total + 1, REFERENCE_TIME{1} << 62}) {
    ASSERT_EQ(SeekStream(stream.state, start), S_OK);
    EXPECT_EQ(stream.state.endOfStream, 1) << start;
    EXPECT_EQ(ReadOnce(stream.state, sink, 64000, &used), S_FALSE);
  }
  EXPECT_TRUE(sink.Frames().empty());
  ASSERT_EQ(SeekStream(stream.state, 0), S_OK);
  EXPECT_EQ(stream.state.endOfStream, 0);
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 300));
}

TEST(AacSeek, AroundADamagedSpot) {
  AdtsFileBuilder file;
  file.Frames(100, 300).Junk(2000).Frames(100, 250);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  const std::vector<REFERENCE_TIME> starts = StreamTimesOf(file.Frames());
  struct Case {
    REFERENCE_TIME start;
    size_t frame;
  };
  const Case cases[] = {{starts[99] + 10, 99}, {starts[100], 100}, {starts[150] + 3, 150}};
  for (const Case& c : cases) {
    ASSERT_EQ(SeekStream(stream.state, c.start), S_OK);
    EXPECT_EQ(stream.FilePosition(), file.Frames()[c.frame].offset) << c.start;
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(c.frame, 200));
  }
}

TEST(AacRestart, AfterTheEndRewindsAndBeforeItResumes) {
  AdtsFileBuilder file;
  file.Frames(120, 300);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  RecordingFrameSink sink;
  ULONG used = 0;
  ASSERT_EQ(ReadOnce(stream.state, sink, 12000, &used), S_OK);
  ASSERT_EQ(sink.Frames().size(), 12u);
  RestartStreamIfEnded(stream.state);  // not ended: resumes
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  EXPECT_EQ(sink.Events(), StampsOf(file.Frames(), 0, 120) + " eos");

  ASSERT_EQ(SeekStream(stream.state, StreamTimesOf(file.Frames())[100]), S_OK);
  RecordingFrameSink tail;
  ASSERT_EQ(ReadToEnd(stream.state, tail), "");
  ExpectFrames(tail, file.Bytes(), file.Frames(), Range(100, 120));
  RestartStreamIfEnded(stream.state);
  EXPECT_EQ(stream.state.endOfStream, 0);
  EXPECT_EQ(stream.state.streamTime, 0);
  EXPECT_EQ(stream.state.segmentStart, 0);
  EXPECT_EQ(stream.FilePosition(), 0u);
  RecordingFrameSink again;
  ASSERT_EQ(ReadToEnd(stream.state, again), "");
  EXPECT_EQ(again.Events(), StampsOf(file.Frames(), 0, 120) + " eos");
  ExpectFrames(again, file.Bytes(), file.Frames(), Range(0, 120));
}

// A stream stopped part way goes on at the first frame its peer did not take, whatever segment
// it stood in: one from the start, from a seek inside a frame, or from an earlier resume. The
// times of a segment that begins after the first frame fall short of the stream's by a unit
// now and then (each is rounded down on its own), which must not bring back the frame before.
TEST(AacResume, GoesOnAtTheFrameAfterTheLastOneTakenInANewSegment) {
  AdtsFrameOptions twoBlocks22050;
  twoBlocks22050.blocks = 2;
  twoBlocks22050.samplingIndex = 7;
  AdtsFrameOptions threeBlocks;
  threeBlocks.blocks = 3;
  AdtsFileBuilder file;
  file.Frames(40, 300).Frames(30, 200, twoBlocks22050).Junk(500).Frames(40, 250, threeBlocks);
  const size_t frames = file.Frames().size();
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  const std::vector<REFERENCE_TIME> starts = StreamTimesOf(file.Frames());

  struct Case {
    const char* what;
    REFERENCE_TIME seek;  // below 0: read from the start without a seek
    size_t landsOn;
    std::vector<size_t> taken;  // taken of each segment in turn, before each resume
  };
  const Case cases[] = {
      {"from the start", -1, 0, {17}},
      {"one frame after a seek that rounds the next one's start up", starts[1], 1, {1}},
      {"after a seek inside a frame", starts[5] + 1000, 5, {3, 0, 20}},
      {"across the change of rate and the damage", starts[60] + 7, 60, {15, 1}},
      {"nothing after a seek", starts[33] + 1, 33, {0, 0}},
      {"every frame", -1, 0, {frames}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestartStreamIfEnded(stream.state);
    ASSERT_EQ(SeekStream(stream.state, c.seek < 0 ? 0 : c.seek), S_OK);
    size_t first = c.landsOn;
    REFERENCE_TIME segmentStart = c.seek < 0 ? 0 : c.seek;
    for (size_t taken : c.taken) {
      RecordingFrameSink sink;
      ASSERT_EQ(ReadToEnd(stream.state, sink), "");
      ExpectFrames(sink, file.Bytes(), file.Frames(), Range(first, frames));
      const bool any = taken > 0;
      const REFERENCE_TIME start =
          ResumeStream(stream.state, any, any ? sink.Frames()[taken - 1].stop : 0);
      first += taken;
      if (any) segmentStart = starts[first];
      EXPECT_EQ(start, segmentStart) << "after " << taken << " more";
      EXPECT_EQ(stream.state.endOfStream, first == frames ? 1 : 0);
    }
    RecordingFrameSink rest;
    if (first == frames) {
      ULONG used = 0;
      EXPECT_EQ(ReadOnce(stream.state, rest, 64000, &used), S_FALSE);
      // The end was all that was left: once it has gone out, a restart rewinds.
      RestartStreamIfEnded(stream.state);
      EXPECT_EQ(stream.FilePosition(), 0u);
      continue;
    }
    ASSERT_EQ(ReadToEnd(stream.state, rest), "");
    ExpectFrames(rest, file.Bytes(), file.Frames(), Range(first, frames));
  }
}

TEST(AacEnd, AFileThatShrinksAfterOpenEndsTheStreamAtItsNewEnd) {
  AdtsFileBuilder file;
  file.Frames(100, 300);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  stream.Start();
  std::filesystem::resize_file(stream.Path(), 40 * 300 + 150);
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink, 10000), "");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 40));
}

// A run of false ADTS frames, each pointing at the next: what a cover image or a tag's
// binary frame can hold, and what a scan for sync would take for a stream.
std::vector<uint8_t> FalseFrames(size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> header = testing_support::AdtsHeaderBytes(40);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), 40 - header.size(), 0x21);
  }
  return bytes;
}

TEST(AacTags, TheStreamLiesBetweenTheTagsAndOnlyItsFramesAreDelivered) {
  // An ID3v2.3 tag with a picture of false frames, padding outside it, a second tag with a
  // footer, 150 frames, and an ID3v1 tag whose title is a false frame.
  Id3v1Fields v1;
  v1.title = std::string(12, 'x');
  Id3v2Writer first(3);
  first.Text("TIT2", "Title").Picture(5000, FalseFrames(1));
  std::vector<uint8_t> trailer = Id3v1Tag(v1);
  const std::vector<uint8_t> falseFrame = testing_support::AdtsHeaderBytes(20);
  std::copy(falseFrame.begin(), falseFrame.end(), trailer.begin() + 3);

  AdtsFileBuilder untagged;
  AdtsFileBuilder tagged;
  tagged.Raw(first.Bytes()).Raw(std::vector<uint8_t>(3000, 0))
      .Raw(Id3v2Writer(4).Text("TPE1", "Artist").Footer().Bytes());
  for (AdtsFileBuilder* file : {&untagged, &tagged}) {
    for (int i = 0; i < 150; ++i) file->Frame(150 + (i * 37) % 200);
  }
  tagged.Raw(trailer);

  OpenedStream plain(untagged.Bytes());
  OpenedStream stream(tagged.Bytes());
  ASSERT_EQ(plain.openResult, S_OK);
  ASSERT_EQ(stream.openResult, S_OK);
  const StreamState& s = stream.state;
  const DWORD start = static_cast<DWORD>(tagged.Frames()[0].offset);
  EXPECT_EQ(s.firstFrameOffset, start);
  EXPECT_EQ(s.streamEnd, tagged.Bytes().size() - 128);
  EXPECT_EQ(s.fileSize, tagged.Bytes().size());
  EXPECT_EQ(stream.FilePosition(), start);
  EXPECT_EQ(s.frameCount, 150u);
  EXPECT_EQ(s.totalDuration, plain.state.totalDuration);
  EXPECT_EQ(s.audioConfig[0], plain.state.audioConfig[0]);
  EXPECT_EQ(s.audioConfig[1], plain.state.audioConfig[1]);
  // The bit rate counts the frames' bytes alone, none of the tags'.
  EXPECT_EQ(s.bitRate, plain.state.bitRate);
  EXPECT_EQ(s.tags.Get(AudioTagField::Title), WSTR("Title"));
  EXPECT_EQ(s.tags.Get(AudioTagField::Artist), WSTR("Artist"));

  for (LONG window : {64000, 8449}) {
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, window), "");
    ExpectFrames(sink, tagged.Bytes(), tagged.Frames(), Range(0, 150));
    RestartStreamIfEnded(stream.state);
    EXPECT_EQ(stream.FilePosition(), start);
  }

  // Seeking: the index and the walk start at the first frame.
  const std::vector<REFERENCE_TIME> starts = StreamTimesOf(tagged.Frames());
  for (size_t frame : {0u, 1u, 70u, 149u}) {
    ASSERT_EQ(SeekStream(stream.state, starts[frame] + 1), S_OK);
    EXPECT_EQ(stream.FilePosition(), tagged.Frames()[frame].offset) << frame;
    RecordingFrameSink rest;
    ASSERT_EQ(ReadToEnd(stream.state, rest), "");
    ExpectFrames(rest, tagged.Bytes(), tagged.Frames(), Range(frame, 150));
  }
}

TEST(AacTags, NoFrameAndNoResyncComeFromInsideATrailingId3v1Tag) {
  // Damage after frame 29 leaves the reader looking for sync; the only frames left are the
  // false ones inside the ID3v1 tag, which must not be found.
  std::vector<uint8_t> trailer = Id3v1Tag({});
  const std::vector<uint8_t> falseFrames = FalseFrames(3);
  std::copy(falseFrames.begin(), falseFrames.end(), trailer.begin() + 3);
  AdtsFileBuilder file;
  file.Frames(30, 200).Junk(500).Raw(trailer);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.frameCount, 30u);
  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink, 9000), "");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 30));
  // A first frame whose length points into the tag, at a false header there: the second
  // header must lie in the stream too.
  AdtsFrameOptions intoTheTag;
  intoTheTag.lengthOverride = 203;
  AdtsFileBuilder pointing;
  pointing.Frame(200, intoTheTag).Raw(trailer);
  EXPECT_EQ(OpenedStream(pointing.Bytes()).openResult, E_UNEXPECTED);
  // A frame that would run into the tag is no frame of the stream.
  AdtsFileBuilder overlapping;
  overlapping.Frames(30, 200).Raw(testing_support::AdtsHeaderBytes(150)).Raw(trailer);
  OpenedStream cut(overlapping.Bytes());
  ASSERT_EQ(cut.openResult, S_OK);
  EXPECT_EQ(cut.state.frameCount, 30u);
}

TEST(AacTags, AStreamOfFalseFramesInsideATagIsNeverScanned) {
  // The tag alone looks like a stream of 100 frames; the file's own stream has 5.
  AdtsFileBuilder file;
  file.Raw(Id3v2Writer(4).Raw("PRIV", FalseFrames(100)).Bytes()).Frames(5, 300);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.frameCount, 5u);
  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink), "");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 5));
  // After the tag, only frames: a file whose stream does not start right after its tag
  // and padding is refused.
  AdtsFileBuilder shifted;
  shifted.Raw(Id3v2Writer(3).Text("TIT2", "t").Bytes()).Raw({0x42}).Frames(5, 300);
  EXPECT_EQ(OpenedStream(shifted.Bytes()).openResult, E_UNEXPECTED);
}

TEST(AacTags, ATagBetweenFramesIsSteppedOverWholeAsFilesJoinedEndToEndHaveThem) {
  // Two tagged files joined: the second one's tag, with a picture of false frames and zero
  // padding after it, lies between the frames of the first and those of the second.
  AdtsFileBuilder file;
  file.Raw(Id3v2Writer(4).Text("TIT2", "First").Bytes()).Frames(30, 250);
  file.Raw(Id3v2Writer(3).Text("TIT2", "Second").Picture(3000, FalseFrames(1)).Bytes())
      .Raw(std::vector<uint8_t>(500, 0)).Frames(40, 260);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.frameCount, 70u);
  EXPECT_EQ(stream.state.tags.Get(AudioTagField::Title), WSTR("First"));
  stream.Start();
  RecordingFrameSink sink;
  ASSERT_EQ(ReadToEnd(stream.state, sink, 9000), "");
  ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 70));
  // The first frame of the second file goes out marked: a decoder starts afresh there.
  for (size_t i = 0; i < sink.Frames().size(); ++i) {
    EXPECT_EQ(sink.Frames()[i].discontinuity, i == 30) << i;
  }
  // A seek into the second file lands on its frames.
  const std::vector<REFERENCE_TIME> starts = StreamTimesOf(file.Frames());
  ASSERT_EQ(SeekStream(stream.state, starts[45]), S_OK);
  EXPECT_EQ(stream.FilePosition(), file.Frames()[45].offset);
}

// The tag a live-streaming segment of packed audio starts with: a private frame that holds the
// 33-bit timestamp of its first sample.
std::vector<uint8_t> TimestampTag(uint64_t timestamp) {
  const std::string owner = "com.apple.streaming.transportStreamTimestamp";
  std::vector<uint8_t> content(owner.begin(), owner.end());
  content.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) content.push_back(static_cast<uint8_t>(timestamp >> shift));
  return Id3v2Writer(4).Raw("PRIV", content).Bytes();
}

TEST(AacTags, TimedTagsBetweenFramesAreSteppedOverWhereverAFrameMayStart) {
  // Two segments joined: each starts with a timestamp tag, a text tag follows its first frame,
  // and more lie between its frames, one of them with padding after it and two back to back.
  AdtsFileBuilder file;
  file.Raw(TimestampTag(900000)).Frame(220);
  file.Raw(Id3v2Writer(4).Text("TIT2", "Timed title").Bytes()).Frames(20, 240);
  file.Raw(Id3v2Writer(3).Text("TPE1", "Timed artist").Padding(40).Bytes())
      .Raw(std::vector<uint8_t>(300, 0)).Frames(25, 230);
  file.Raw(TimestampTag(946080)).Raw(Id3v2Writer(4).Text("TALB", "Timed").Footer().Bytes())
      .Frame(210);
  file.Raw(Id3v2Writer(4).Text("TIT2", "Second segment").Bytes()).Frames(30, 250);
  const size_t frames = file.Frames().size();
  ASSERT_EQ(frames, 77u);
  OpenedStream stream(file.Bytes());
  ASSERT_EQ(stream.openResult, S_OK);
  EXPECT_EQ(stream.state.frameCount, frames);
  EXPECT_EQ(stream.state.totalDuration, StreamTimesOf(file.Frames()).back());
  // The leading tag carries no text; the timed tags' text is not the file's.
  for (const TagText& field : stream.state.tags.fields) EXPECT_EQ(field, TagText());

  // Every frame, and only the frames, in windows of every size; the first frame after each
  // tag goes out marked, as after any gap.
  for (LONG window : {64000, 9000, 8449 + 250}) {
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, window), "") << window;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, frames));
    RestartStreamIfEnded(stream.state);
  }
  // A seek lands on the frame that holds the time, on either side of each tag.
  const std::vector<REFERENCE_TIME> starts = StreamTimesOf(file.Frames());
  for (size_t frame : {0u, 1u, 2u, 20u, 21u, 22u, 45u, 46u, 47u, 76u}) {
    ASSERT_EQ(SeekStream(stream.state, starts[frame] + 1), S_OK);
    EXPECT_EQ(stream.FilePosition(), file.Frames()[frame].offset) << frame;
    RecordingFrameSink rest;
    ASSERT_EQ(ReadToEnd(stream.state, rest, 9000), "");
    ExpectFrames(rest, file.Bytes(), file.Frames(), Range(frame, frames));
  }

  // One frame and a tag, with nothing after it, or a cut tag, or bytes that are no frame:
  // there is no second frame, and the file is refused.
  const std::vector<uint8_t> tag = Id3v2Writer(4).Text("TIT2", "After").Bytes();
  AdtsFileBuilder lone;
  lone.Frame(220).Raw(tag);
  EXPECT_EQ(OpenedStream(lone.Bytes()).openResult, E_UNEXPECTED);
  AdtsFileBuilder cut;
  cut.Frame(220).Raw(tag).Frames(5, 200).CutEnd(5 * 200 + 4);
  EXPECT_EQ(OpenedStream(cut.Bytes()).openResult, E_UNEXPECTED);
  AdtsFileBuilder junk;
  junk.Frame(220).Raw(tag).Junk(100).Frames(5, 200);
  EXPECT_EQ(OpenedStream(junk.Bytes()).openResult, E_UNEXPECTED);
}


std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TagText Ascii(const char* text) { return TagText(text, text + std::strlen(text)); }

TEST(AacTags, TrailingApeTagsAndTheEnhancedId3v1BlockAreNeverStreamed) {
  // A cover of false frames in the APE tag, and a false frame at the end of the enhanced block:
  // a scan for sync after the last frame would take either for frames.
  const std::vector<uint8_t> ape = ApeTagWriter().Header().Text("Title", "APE title")
                                       .Binary("Cover Art (Front)", FalseFrames(4)).Bytes();
  std::vector<uint8_t> block = testing_support::Id3v1EnhancedBlock("", "", "");
  const std::vector<uint8_t> falseFrames = FalseFrames(1);
  std::copy(falseFrames.begin(), falseFrames.end(), block.end() - 40);
  const std::vector<uint8_t> v1 = Id3v1Tag({.title = "v1"});
  struct Case {
    std::vector<uint8_t> tail;
    const char* title;
    const char* what;
  };
  // A size past the start of the file: only the footer is known to be the tag's, and the text
  // before it is stepped over as damage.
  const std::vector<uint8_t> damaged =
      ApeTagWriter().Text("Title", "Lost").SizeOverride(1u << 30).Bytes();
  const Case cases[] = {
      {ape, "APE title", "an APE tag alone"},
      {Join({ape, v1}), "APE title", "an APE tag before ID3v1"},
      {Join({block, v1}), "v1", "the enhanced block"},
      {Join({ape, block, v1}), "APE title", "all three"},
      {damaged, "", "an APE tag whose size is damaged"},
  };
  for (const Case& c : cases) {
    AdtsFileBuilder file;
    file.Frames(40, 210).Raw(c.tail);
    OpenedStream stream(file.Bytes());
    ASSERT_EQ(stream.openResult, S_OK) << c.what;
    EXPECT_EQ(stream.state.tags.Get(AudioTagField::Title), Ascii(c.title)) << c.what;
    EXPECT_EQ(stream.state.frameCount, 40u) << c.what;
    EXPECT_EQ(stream.state.totalDuration, StreamTimesOf(file.Frames()).back()) << c.what;
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, 9000), "") << c.what;
    ExpectFrames(sink, file.Bytes(), file.Frames(), Range(0, 40));
    const std::vector<REFERENCE_TIME> starts = StreamTimesOf(file.Frames());
    ASSERT_EQ(SeekStream(stream.state, starts[39] + 1), S_OK);
    EXPECT_EQ(stream.FilePosition(), file.Frames()[39].offset) << c.what;
  }
}


}  // namespace
