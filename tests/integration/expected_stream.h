// The frames a file should deliver, read from a test file builder or from the file's own
// headers, and a check of what a recording sink received against them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/graph/recording_sink.h"
#include "tests/formats/support/frame_times.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"

namespace stream_test {

// The frame types' full sizes, header byte included: the speech modes (0 to 7 narrow-band,
// 0 to 8 wideband), comfort noise, the unused types and no data.
inline constexpr size_t kAmrFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32,
                                               6,  1,  1,  1,  1,  1,  1,  1};
inline constexpr size_t kAmrWbFrameBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59,
                                                 61, 6,  1,  1,  1,  1,  1,  1};

// One frame the file holds, where it lies and the PCM samples it decodes to.
struct ExpectedFrame {
  size_t offset;
  size_t length;
  uint32_t samples;  // AMR: 160 (narrow-band) or 320 (wideband); ADTS: 1024 per raw data block
  uint32_t rate;     // AMR: 8000 or 16000
};

struct ExpectedStream {
  std::vector<uint8_t> file;
  std::vector<ExpectedFrame> frames;

  // The start of each frame from `first` on, and then where the last one stops, in a segment
  // whose times count from frame `first`: within a run of one rate, the samples before the
  // frame over the rate, rounded down; a run at another rate starts where the last one
  // stopped. (Every AMR frame lasts 20 ms exactly.)
  std::vector<REFERENCE_TIME> SegmentTimes(size_t first) const {
    std::vector<testing_support::FrameTiming> timings;
    for (size_t i = first; i < frames.size(); ++i) timings.push_back({frames[i].samples, frames[i].rate});
    return testing_support::SegmentTimes(timings);
  }
  // The stream's duration as the filter publishes it: where the last frame stops.
  REFERENCE_TIME Duration() const { return SegmentTimes(0).back(); }
  // The start of frame `index` from the start of the stream.
  REFERENCE_TIME TimeOf(size_t index) const {
    const std::vector<REFERENCE_TIME> times = SegmentTimes(0);
    return times[index < frames.size() ? index : frames.size()];
  }
  // The frame that plays at `time`.
  size_t FrameAt(REFERENCE_TIME time) const {
    const std::vector<REFERENCE_TIME> times = SegmentTimes(0);
    for (size_t i = 0; i < frames.size(); ++i) {
      if (time < times[i + 1]) return i;
    }
    return frames.size();
  }
};

inline constexpr uint32_t kAmrFrameSamples = 160;

inline ExpectedStream FromAmrBuilder(const testing_support::AmrFileBuilder& builder) {
  ExpectedStream s{builder.Bytes(), {}};
  // 20 ms at the band's rate: 160 samples at 8000 Hz, 320 at 16000 Hz.
  for (const auto& f : builder.Frames()) {
    s.frames.push_back({f.offset, f.length, f.sampleRate / 50, f.sampleRate});
  }
  return s;
}

inline ExpectedStream FromAdtsBuilder(const testing_support::AdtsFileBuilder& builder) {
  ExpectedStream s{builder.Bytes(), {}};
  for (const auto& f : builder.Frames()) {
    s.frames.push_back({f.offset, f.length, f.blocks * 1024, f.sampleRate});
  }
  return s;
}

// Walks the frame headers of a whole, undamaged encoder-made file.
inline ExpectedStream FromFile(const std::filesystem::path& path) {
  static const uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  ExpectedStream s{testing_support::ReadWholeFile(path), {}};
  const std::vector<uint8_t>& b = s.file;
  const size_t headBytes = std::min<size_t>(9, b.size());
  const std::string head(b.begin(), b.begin() + static_cast<ptrdiff_t>(headBytes));
  const bool wideband = head == "#!AMR-WB\n";
  if (wideband || head.rfind("#!AMR\n", 0) == 0) {
    const size_t* sizes = wideband ? kAmrWbFrameBytes : kAmrFrameBytes;
    for (size_t at = wideband ? 9 : 6; at < b.size();) {
      const size_t length = sizes[(b[at] >> 3) & 15];
      const uint32_t rate = wideband ? 16000 : 8000;
      s.frames.push_back({at, length, rate / 50, rate});
      at += length;
    }
    return s;
  }
  for (size_t at = 0; at + 7 <= b.size();) {
    const size_t length = ((b[at + 3] & 3u) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
    const uint32_t frameBlocks = (b[at + 6] & 3u) + 1;
    s.frames.push_back({at, length, frameBlocks * 1024, kRates[(b[at + 2] >> 2) & 15]});
    at += length;
  }
  return s;
}

// What arrived after the last end of flush (everything when there was none).
inline std::vector<SinkRecord> AfterLastEndFlush(const std::vector<SinkRecord>& records) {
  for (size_t i = records.size(); i-- > 0;) {
    if (records[i].kind == SinkRecord::Kind::EndFlush) {
      return std::vector<SinkRecord>(records.begin() + static_cast<ptrdiff_t>(i) + 1,
                                     records.end());
    }
  }
  return records;
}

// Checks that `records` are exactly one segment starting at `segmentStart` (and stopping at
// `segmentStop`, the duration when none is given), the frames from `first` up to `end` (the
// end of the file when past it) with their bytes, lengths and times counted from frame
// `countFrom` (where a seek landed, or 0 for a stream read from its start), the first one
// and each one after bytes the stream skipped (damage) discontinuous, and then the end of the
// stream.
inline ::testing::AssertionResult IsDeliveryFrom(
    const std::vector<SinkRecord>& records, const ExpectedStream& expected, size_t first,
    REFERENCE_TIME segmentStart, size_t countFrom, size_t end = SIZE_MAX,
    std::optional<REFERENCE_TIME> segmentStop = std::nullopt) {
  const REFERENCE_TIME stopTime = segmentStop.value_or(expected.Duration());
  const size_t last = std::min(end, expected.frames.size());
  const size_t frames = last > first ? last - first : 0;
  if (records.size() != frames + 2) {
    return ::testing::AssertionFailure()
           << records.size() << " records for " << frames << " frames (a segment, the frames, "
           << "the end of stream)";
  }
  const SinkRecord& segment = records.front();
  if (segment.kind != SinkRecord::Kind::NewSegment || segment.segmentStart != segmentStart ||
      segment.segmentStop != stopTime || segment.rate != 1.0) {
    return ::testing::AssertionFailure()
           << "not segment(" << segmentStart << "," << stopTime << ",1) first but kind "
           << static_cast<int>(segment.kind) << " (" << segment.segmentStart << ","
           << segment.segmentStop << "," << segment.rate << ")";
  }
  if (records.back().kind != SinkRecord::Kind::EndOfStream) {
    return ::testing::AssertionFailure() << "the last record is no end of stream";
  }
  const std::vector<REFERENCE_TIME> times = expected.SegmentTimes(countFrom);
  for (size_t i = 0; i < frames; ++i) {
    const REFERENCE_TIME time = times[first - countFrom + i];
    const REFERENCE_TIME stop = times[first - countFrom + i + 1];
    const SinkRecord& r = records[i + 1];
    const ExpectedFrame& f = expected.frames[first + i];
    const auto begin = expected.file.begin() + static_cast<ptrdiff_t>(f.offset);
    const std::vector<uint8_t> bytes(begin, begin + static_cast<ptrdiff_t>(f.length));
    if (r.kind != SinkRecord::Kind::Sample || r.length != static_cast<LONG>(f.length) ||
        r.bytes != bytes) {
      return ::testing::AssertionFailure()
             << "frame " << first + i << " (" << f.length << " bytes at " << f.offset
             << ") arrived as kind " << static_cast<int>(r.kind) << " of " << r.length
             << " bytes" << (r.bytes == bytes ? "" : ", other bytes");
    }
    const bool afterGap = i > 0 && expected.frames[first + i - 1].offset +
                                           expected.frames[first + i - 1].length !=
                                       f.offset;
    if (!r.timeSet || r.start != time || r.stop != stop || !r.syncPoint || r.preroll ||
        r.discontinuity != (i == 0 || afterGap)) {
      return ::testing::AssertionFailure()
             << "frame " << first + i << ": times " << r.start << ".." << r.stop << " (set "
             << r.timeSet << "), want " << time << ".." << stop << "; sync " << r.syncPoint
             << " preroll " << r.preroll << " discontinuity " << r.discontinuity;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace stream_test
