// Files made by real encoders (tests/data, see its README): the readers' counts, sizes and
// durations against what ffprobe reports for the same files, and every byte delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "formats/stream_reader.h"
#include "tests/formats/support/frame_times.h"
#include "tests/formats/support/opened_stream.h"
#include "tests/formats/support/recording_frame_sink.h"
#include "tests/formats/support/stream_driver.h"
#include "tests/formats/support/temp_file.h"

namespace {

using testing_support::DataFile;
using testing_support::OpenedStream;
using testing_support::ReadOnce;
using testing_support::ReadToEnd;
using testing_support::RecordingFrameSink;

// Measured with ffprobe -show_packets: packet count and the sizes of the first four packets
// (an ADTS packet is the whole frame, header included; an AMR packet the whole frame).
struct RealFile {
  const char* name;
  DWORD size;
  ULONG frames;
  std::vector<size_t> firstSizes;
  ULONG sampleRate;
  BYTE channels;  // AAC: the channel configuration
  BYTE config0;
  BYTE config1;
  REFERENCE_TIME totalDuration;  // AAC: 1024 samples per frame over the whole packet count
  ULONG bitRate;
};

const RealFile kAmrFiles[] = {
    {"amrnb_4750.amr", 2268, 174, {13, 13, 13, 13}, 8000, 1, 0, 0, 34800000, 4750},
    {"amrnb_5150.amr", 2442, 174, {14, 14, 14, 14}, 8000, 1, 1, 0, 34800000, 5150},
    {"amrnb_5900.amr", 2790, 174, {16, 16, 16, 16}, 8000, 1, 2, 0, 34800000, 5900},
    {"amrnb_6700.amr", 3138, 174, {18, 18, 18, 18}, 8000, 1, 3, 0, 34800000, 6700},
    {"amrnb_7400.amr", 3486, 174, {20, 20, 20, 20}, 8000, 1, 4, 0, 34800000, 7400},
    {"amrnb_7950.amr", 3660, 174, {21, 21, 21, 21}, 8000, 1, 5, 0, 34800000, 7950},
    {"amrnb_10200.amr", 4704, 174, {27, 27, 27, 27}, 8000, 1, 6, 0, 34800000, 10200},
    {"amrnb_12200.amr", 5574, 174, {32, 32, 32, 32}, 8000, 1, 7, 0, 34800000, 12200},
    {"amrnb_12200_dtx.amr", 10621, 397, {32, 32, 32, 32}, 8000, 1, 7, 0, 79400000, 12200},
    {"amrwb_6600.awb", 1809, 100, {18, 18, 18, 18}, 16000, 1, 0, 0, 20000000, 6600},
    {"amrwb_8850.awb", 2409, 100, {24, 24, 24, 24}, 16000, 1, 1, 0, 20000000, 8850},
    {"amrwb_12650.awb", 3309, 100, {33, 33, 33, 33}, 16000, 1, 2, 0, 20000000, 12650},
    {"amrwb_14250.awb", 3709, 100, {37, 37, 37, 37}, 16000, 1, 3, 0, 20000000, 14250},
    {"amrwb_15850.awb", 4109, 100, {41, 41, 41, 41}, 16000, 1, 4, 0, 20000000, 15850},
    {"amrwb_18250.awb", 4709, 100, {47, 47, 47, 47}, 16000, 1, 5, 0, 20000000, 18250},
    {"amrwb_19850.awb", 5109, 100, {51, 51, 51, 51}, 16000, 1, 6, 0, 20000000, 19850},
    {"amrwb_23050.awb", 5909, 100, {59, 59, 59, 59}, 16000, 1, 7, 0, 20000000, 23050},
    {"amrwb_23850.awb", 6109, 100, {61, 61, 61, 61}, 16000, 1, 8, 0, 20000000, 23850},
    {"amrwb_23850_dtx.awb", 6654, 175, {61, 61, 61, 61}, 16000, 1, 8, 0, 35000000, 23850},
    {"amrwb_spliced.awb", 3959, 100, {18, 18, 18, 18}, 16000, 1, 0, 0, 20000000, 6600},
    {"amrnb_sox_4750.amr", 331, 25, {13, 13, 13, 13}, 8000, 1, 0, 0, 5000000, 4750},
};

bool IsWidebandFile(const RealFile& file) {
  return std::string(file.name).ends_with(".awb");
}

const RealFile kAacFiles[] = {
    {"aac_lc_44100_stereo.aac", 25235, 131, {181, 277, 180, 169}, 44100, 2, 0x12, 0x10, 30418140, 66368},
    {"aac_lc_48000_mono.aac", 13559, 95, {198, 213, 128, 186}, 48000, 1, 0x11, 0x88, 20266666, 53522},
    {"aac_lc_8000_mono.aac", 7515, 29, {409, 270, 270, 237}, 8000, 1, 0x15, 0x88, 37120000, 16196},
    {"aac_lc_48000_stereo_speech.aac", 29585, 164, {157, 218, 130, 144}, 48000, 2, 0x11, 0x90, 34986666, 67648},
    {"aac_lc_7350_mono.aac", 7669, 26, {449, 382, 309, 243}, 7350, 1, 0x16, 0x08, 36223129, 16937},
    {"aac_lc_8000_7_1.aac", 10861, 13, {924, 886, 757, 890}, 8000, 7, 0x15, 0xB8, 16640000, 52216},
};

void ExpectFirstSizes(const RecordingFrameSink& sink, const RealFile& file) {
  ASSERT_GE(sink.Frames().size(), file.firstSizes.size());
  for (size_t i = 0; i < file.firstSizes.size(); ++i) {
    EXPECT_EQ(sink.Frames()[i].bytes.size(), file.firstSizes[i]) << file.name << " frame " << i;
  }
}

TEST(RealAmrFiles, MeasuredAndDeliveredAsFfprobeSeesThem) {
  for (const RealFile& file : kAmrFiles) {
    OpenedStream stream(DataFile(file.name));
    ASSERT_EQ(stream.openResult, S_OK) << file.name;
    const StreamState& s = stream.state;
    EXPECT_EQ(s.isAmr, 1);
    EXPECT_EQ(s.isWideband, IsWidebandFile(file) ? 1 : 0) << file.name;
    EXPECT_EQ(s.fileSize, file.size) << file.name;
    EXPECT_EQ(s.frameCount, file.frames) << file.name;
    EXPECT_EQ(s.frameType, file.config0) << file.name;
    EXPECT_EQ(s.bitRate, file.bitRate) << file.name;
    EXPECT_EQ(s.totalDuration, file.totalDuration) << file.name;
    for (LONG window : {64000, 333}) {
      stream.Start();
      RecordingFrameSink sink;
      ASSERT_EQ(ReadToEnd(stream.state, sink, window), "") << file.name;
      ASSERT_EQ(sink.Frames().size(), file.frames) << file.name;
      ExpectFirstSizes(sink, file);
      const ptrdiff_t magic = IsWidebandFile(file) ? 9 : 6;
      const std::vector<uint8_t> frames(stream.Bytes().begin() + magic, stream.Bytes().end());
      EXPECT_EQ(sink.Concatenated(), frames) << file.name;
      for (size_t i = 0; i < sink.Frames().size(); ++i) {
        ASSERT_EQ(sink.Frames()[i].start, static_cast<REFERENCE_TIME>(i) * 200000) << file.name;
      }
    }
  }
}

TEST(RealAmrFiles, DtxFilesCarryComfortNoiseAndNoDataFrames) {
  struct Case {
    const char* name;
    int speechType, comfortNoiseType;
    size_t speechBytes;
    size_t speech, comfortNoise, noData;
  };
  const Case cases[] = {{"amrnb_12200_dtx.amr", 7, 8, 32, 328, 10, 59},
                        {"amrwb_23850_dtx.awb", 8, 9, 61, 107, 10, 58}};
  for (const Case& c : cases) {
    OpenedStream stream(DataFile(c.name));
    ASSERT_EQ(stream.openResult, S_OK);
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink), "");
    size_t speech = 0, comfortNoise = 0, noData = 0;
    for (const auto& frame : sink.Frames()) {
      const int type = (frame.bytes[0] >> 3) & 15;
      if (type == c.speechType && frame.bytes.size() == c.speechBytes) ++speech;
      if (type == c.comfortNoiseType && frame.bytes.size() == 6) ++comfortNoise;
      if (type == 15 && frame.bytes.size() == 1) ++noData;
    }
    EXPECT_EQ(speech, c.speech) << c.name;
    EXPECT_EQ(comfortNoise, c.comfortNoise) << c.name;
    EXPECT_EQ(noData, c.noData) << c.name;
  }
}

// Every frame size in file order, as runs of equal sizes from ffprobe -show_packets.
TEST(RealAmrFiles, FramesOfChangingSizesComeOutAsFfprobeListsThem) {
  struct Run {
    size_t count, bytes;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      {"amrwb_spliced.awb", {{50, 18}, {50, 61}}},
      {"amrwb_23850_dtx.awb",
       {{57, 61}, {1, 6}, {2, 1}, {1, 6}, {7, 1}, {1, 6}, {7, 1}, {1, 6}, {7, 1}, {1, 6}, {7, 1},
        {1, 6}, {7, 1}, {1, 6}, {7, 1}, {1, 6}, {7, 1}, {1, 6}, {7, 1}, {1, 6}, {50, 61}}},
  };
  for (const Case& c : cases) {
    OpenedStream stream(DataFile(c.name));
    ASSERT_EQ(stream.openResult, S_OK) << c.name;
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, 700), "") << c.name;
    std::vector<size_t> expected;
    for (const Run& run : c.runs) expected.insert(expected.end(), run.count, run.bytes);
    std::vector<size_t> delivered;
    for (const auto& frame : sink.Frames()) delivered.push_back(frame.bytes.size());
    EXPECT_EQ(delivered, expected) << c.name;
  }
}

TEST(RealAacFiles, MeasuredAndDeliveredAsFfprobeSeesThem) {
  for (const RealFile& file : kAacFiles) {
    OpenedStream stream(DataFile(file.name));
    ASSERT_EQ(stream.openResult, S_OK) << file.name;
    const StreamState& s = stream.state;
    EXPECT_EQ(s.isAmr, 0);
    EXPECT_EQ(s.fileSize, file.size) << file.name;
    EXPECT_EQ(s.frameCount, file.frames) << file.name;
    EXPECT_EQ(s.adtsHeader.sampleRate, file.sampleRate) << file.name;
    EXPECT_EQ(s.adtsHeader.channelConfiguration, file.channels) << file.name;
    EXPECT_EQ(s.audioConfig[0], file.config0) << file.name;
    EXPECT_EQ(s.audioConfig[1], file.config1) << file.name;
    EXPECT_EQ(s.totalDuration, file.totalDuration) << file.name;
    EXPECT_EQ(s.bitRate, file.bitRate) << file.name;
    for (LONG window : {64000, 8449}) {
      stream.Start();
      RecordingFrameSink sink;
      ASSERT_EQ(ReadToEnd(stream.state, sink, window), "") << file.name;
      ASSERT_EQ(sink.Frames().size(), file.frames) << file.name;
      ExpectFirstSizes(sink, file);
      EXPECT_EQ(sink.Concatenated(), stream.Bytes()) << file.name;
      // One raw data block per frame: frame i starts at i × 1024 samples, rounded down once,
      // and the last one stops at the duration.
      for (size_t i = 0; i < sink.Frames().size(); ++i) {
        ASSERT_EQ(sink.Frames()[i].start,
                  static_cast<REFERENCE_TIME>(i * 1024 * 10000000ull / file.sampleRate))
            << file.name << " frame " << i;
        ASSERT_EQ(sink.Frames()[i].stop,
                  static_cast<REFERENCE_TIME>((i + 1) * 1024 * 10000000ull / file.sampleRate))
            << file.name << " frame " << i;
      }
      EXPECT_EQ(sink.Frames().back().stop, s.totalDuration) << file.name;
    }
  }
}

// The frames of an undamaged ADTS file, by their lengths: offset and length of each.
std::vector<std::pair<size_t, size_t>> AdtsFramesOf(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t at = 0; at + 7 <= b.size();) {
    const size_t length = ((b[at + 3] & 3u) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
    frames.push_back({at, length});
    at += length;
  }
  return frames;
}

// Whether bytes [from, to) hold a 0xFF followed by a byte of at least 0xF0: a sync pattern
// that no frame starts at.
bool HoldsFalseSync(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i + 1 < to; ++i) {
    if (b[i] == 0xFF && b[i + 1] >= 0xF0) return true;
  }
  return false;
}

TEST(RealAacFiles, DamageInTheMiddleCostsOnlyTheFramesItHits) {
  // An encoder's payload bytes hold 0xFF and whole sync patterns; the search for the next
  // frame after damage runs over them and must neither take one for a frame nor skip the real
  // frame after them.
  const std::vector<uint8_t> original =
      testing_support::ReadWholeFile(DataFile("aac_lc_48000_stereo_speech.aac"));
  const std::vector<std::pair<size_t, size_t>> frames = AdtsFramesOf(original);
  ASSERT_EQ(frames.size(), 164u);

  // The first frame from the middle on whose payload holds a false sync pattern.
  size_t broken = 82;
  while (broken < frames.size() &&
         !HoldsFalseSync(original, frames[broken].first + 7,
                         frames[broken].first + frames[broken].second)) {
    ++broken;
  }
  ASSERT_LT(broken + 1, frames.size());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<size_t> lost;  // the frames that cannot come out
    size_t scanFrom;           // where the search for the next frame starts
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> bytes = original;
    bytes[frames[broken].first] = 0x00;
    cases.push_back({"a frame whose sync word is broken", bytes, {broken}, frames[broken].first});
  }
  {
    // Zeros from inside frame 58's payload into frame 60's: frame 58 still comes out (with
    // its damaged payload), 59 and 60 are lost, and the search runs over the rest of 60.
    std::vector<uint8_t> bytes = original;
    const size_t from = frames[58].first + 100;
    const size_t to = frames[60].first + 60;
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.begin() + static_cast<ptrdiff_t>(to), 0);
    cases.push_back({"a run of zeros across two frame starts", bytes, {59, 60}, frames[59].first});
  }

  for (const Case& c : cases) {
    const size_t resumeAt = frames[c.lost.back() + 1].first;
    ASSERT_TRUE(HoldsFalseSync(c.bytes, c.scanFrom + 1, resumeAt)) << c.what;
    std::vector<size_t> delivered;
    std::vector<testing_support::FrameTiming> timings;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end()) continue;
      delivered.push_back(i);
      timings.push_back({1024, 48000});
    }
    OpenedStream stream(c.bytes);
    ASSERT_EQ(stream.openResult, S_OK) << c.what;
    EXPECT_EQ(stream.state.frameCount, delivered.size()) << c.what;
    for (LONG window : {64000, 8449}) {
      stream.Start();
      RecordingFrameSink sink;
      ASSERT_EQ(ReadToEnd(stream.state, sink, window), "") << c.what;
      ASSERT_EQ(sink.Frames().size(), delivered.size()) << c.what;
      // The lost frames' samples are not counted: times run on from the frame before them.
      const std::vector<REFERENCE_TIME> times = testing_support::SegmentTimes(timings);
      for (size_t i = 0; i < delivered.size(); ++i) {
        const auto [offset, length] = frames[delivered[i]];
        const std::vector<uint8_t> expected(c.bytes.begin() + static_cast<ptrdiff_t>(offset),
                                            c.bytes.begin() + static_cast<ptrdiff_t>(offset + length));
        ASSERT_EQ(sink.Frames()[i].bytes, expected) << c.what << " frame " << delivered[i];
        ASSERT_EQ(sink.Frames()[i].start, times[i]) << c.what << " frame " << delivered[i];
        ASSERT_EQ(sink.Frames()[i].stop, times[i + 1]) << c.what << " frame " << delivered[i];
        // Only the first frame after the damage is marked.
        EXPECT_EQ(sink.Frames()[i].discontinuity, offset == resumeAt) << c.what << " frame " << delivered[i];
      }
      EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration) << c.what;
    }
  }
}

// The ADTS stream of aac_tagged_id3v1_only.aac: the file without its last 128 bytes.
std::vector<uint8_t> BaseStream() {
  std::vector<uint8_t> bytes = testing_support::ReadWholeFile(DataFile("aac_tagged_id3v1_only.aac"));
  bytes.resize(bytes.size() - 128);
  return bytes;
}

TEST(RealAacFiles, TaggedFilesOfOtherWritersDeliverTheirFramesAndNothingOfTheTags) {
  // The packets ffprobe -show_packets lists: their count and sizes, in the order the files
  // hold them. Most files hold the same stream as aac_tagged_id3v1_only.aac; the GStreamer
  // files hold one of their own (ten packets of these sizes).
  const std::vector<size_t> gstreamer = {121, 173, 88, 110, 87, 99, 110, 90, 81, 75};
  enum class Stream { Base, WholeFile, Gstreamer };
  struct Case {
    const char* name;
    Stream stream;
    // Deliveries that come after a tag between frames, and so are marked.
    std::vector<size_t> marked;
  };
  const Case cases[] = {
      {"aac_apev2_ffmpeg.aac", Stream::Base, {}},
      {"aac_hls_timed_id3.aac", Stream::Base, {1, 8, 9, 12, 16, 17}},
      {"aac_tagged_id3v1_enhanced.aac", Stream::Base, {}},
      {"aac_tagged_ape_damaged_id3v1.aac", Stream::Base, {}},
      {"aac_lc_profile2.aac", Stream::WholeFile, {}},
      {"aac_apev2_front_gstreamer.aac", Stream::Gstreamer, {}},
      {"aac_id3mux_gstreamer.aac", Stream::Gstreamer, {}},
  };
  const std::vector<uint8_t> base = BaseStream();
  std::vector<uint8_t> gstreamerStream;
  for (const Case& c : cases) {
    OpenedStream stream(DataFile(c.name));
    ASSERT_EQ(stream.openResult, S_OK) << c.name;
    stream.Start();
    RecordingFrameSink sink;
    ASSERT_EQ(ReadToEnd(stream.state, sink, 8449), "") << c.name;
    const std::vector<uint8_t> delivered = sink.Concatenated();
    if (c.stream == Stream::Base) {
      EXPECT_EQ(sink.Frames().size(), 23u) << c.name;
      EXPECT_TRUE(delivered == base) << c.name;
    } else if (c.stream == Stream::Gstreamer) {
      ASSERT_EQ(sink.Frames().size(), gstreamer.size()) << c.name;
      for (size_t i = 0; i < gstreamer.size(); ++i) {
        EXPECT_EQ(sink.Frames()[i].bytes.size(), gstreamer[i]) << c.name << " frame " << i;
      }
      if (gstreamerStream.empty()) gstreamerStream = delivered;
      EXPECT_TRUE(delivered == gstreamerStream) << c.name;
    } else {
      // Profile 2 in every header: the whole file is the stream.
      EXPECT_TRUE(delivered == stream.Bytes()) << c.name;
      EXPECT_EQ(stream.state.audioConfig[0], 0x12) << c.name;
    }
    EXPECT_EQ(stream.state.frameCount, sink.Frames().size()) << c.name;
    EXPECT_EQ(sink.Frames().back().stop, stream.state.totalDuration) << c.name;
    for (size_t i = 0; i < sink.Frames().size(); ++i) {
      const bool marked = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
      EXPECT_EQ(sink.Frames()[i].discontinuity, marked) << c.name << " frame " << i;
    }
  }
}

TEST(RealFiles, SeekingToOneSecondLandsWhereReadingFromTheStartWouldBe) {
  struct Case {
    const char* name;
    size_t frame;  // the frame that contains 1 s
  };
  const Case cases[] = {{"amrnb_12200_dtx.amr", 50},
                        {"amrnb_4750.amr", 50},
                        {"amrwb_23850_dtx.awb", 50},
                        {"amrwb_spliced.awb", 50},
                        {"aac_lc_44100_stereo.aac", 43},
                        {"aac_lc_48000_mono.aac", 46},
                        {"aac_lc_8000_mono.aac", 7}};
  for (const Case& c : cases) {
    OpenedStream stream(DataFile(c.name));
    ASSERT_EQ(stream.openResult, S_OK) << c.name;
    stream.Start();
    RecordingFrameSink whole;
    ASSERT_EQ(ReadToEnd(stream.state, whole), "");
    ASSERT_EQ(SeekStream(stream.state, 10000000), S_OK);
    RecordingFrameSink rest;
    ASSERT_EQ(ReadToEnd(stream.state, rest), "");
    ASSERT_EQ(rest.Frames().size(), whole.Frames().size() - c.frame) << c.name;
    EXPECT_EQ(rest.Frames()[0].start, 0) << c.name;
    EXPECT_LE(whole.Frames()[c.frame].start, 10000000) << c.name;
    EXPECT_GT(whole.Frames()[c.frame].stop, 10000000) << c.name;
    for (size_t i = 0; i < rest.Frames().size(); ++i) {
      ASSERT_EQ(rest.Frames()[i].bytes, whole.Frames()[c.frame + i].bytes) << c.name << " " << i;
    }
  }
}

}  // namespace
