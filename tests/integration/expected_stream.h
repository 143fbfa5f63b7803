// The frames a file should deliver, read from a test file builder or from the file's own
// headers, and a check of what a recording sink received against them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/graph/recording_sink.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"

namespace stream_test {

// The frame types' full sizes, header byte included: the speech modes (0 to 7 narrow-band,
// 0 to 8 wideband), comfort noise, the unused types and no data.
inline constexpr size_t kAmrFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32,
                                               6,  1,  1,  1,  1,  1,  1,  1};
inline constexpr size_t kAmrWbFrameBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59,
                                                 61, 6,  1,  1,  1,  1,  1,  1};

// One frame the file holds, where it lies and how long it plays.
struct ExpectedFrame {
  size_t offset;
  size_t length;
  REFERENCE_TIME duration;
};

struct ExpectedStream {
  std::vector<uint8_t> file;
  std::vector<ExpectedFrame> frames;
  // The stream's duration as the filter publishes it: 20 ms per AMR frame; for ADTS the
  // blocks' samples over the rate, truncated once for the whole stream.
  REFERENCE_TIME duration = 0;

  REFERENCE_TIME Duration() const { return duration; }
  // The start of frame `index` from the start of the stream.
  REFERENCE_TIME TimeOf(size_t index) const {
    REFERENCE_TIME time = 0;
    for (size_t i = 0; i < index && i < frames.size(); ++i) time += frames[i].duration;
    return time;
  }
  // The frame that plays at `time`.
  size_t FrameAt(REFERENCE_TIME time) const {
    REFERENCE_TIME start = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (time < start + frames[i].duration) return i;
      start += frames[i].duration;
    }
    return frames.size();
  }
};

// A frame of 1024 samples per raw data block, in 100-ns units, truncated.
inline REFERENCE_TIME AdtsDuration(uint32_t blocks, uint32_t rate) {
  return static_cast<REFERENCE_TIME>(1024LL * blocks * 10000000LL / rate);
}

inline REFERENCE_TIME AdtsStreamDuration(uint64_t blocks, uint32_t rate) {
  return static_cast<REFERENCE_TIME>(1.024e10 / rate * static_cast<double>(blocks));
}

inline ExpectedStream FromAmrBuilder(const testing_support::AmrFileBuilder& builder) {
  ExpectedStream s{builder.Bytes(), {}};
  for (const auto& f : builder.Frames()) s.frames.push_back({f.offset, f.length, 200000});
  s.duration = static_cast<REFERENCE_TIME>(s.frames.size()) * 200000;
  return s;
}

// Files of one sampling rate.
inline ExpectedStream FromAdtsBuilder(const testing_support::AdtsFileBuilder& builder) {
  ExpectedStream s{builder.Bytes(), {}};
  uint64_t blocks = 0;
  for (const auto& f : builder.Frames()) {
    s.frames.push_back({f.offset, f.length, AdtsDuration(f.blocks, f.sampleRate)});
    blocks += f.blocks;
  }
  s.duration = AdtsStreamDuration(blocks, builder.Frames().front().sampleRate);
  return s;
}

// Walks the frame headers of a whole, undamaged encoder-made file.
inline ExpectedStream FromFile(const std::filesystem::path& path) {
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                    24000, 22050, 16000, 12000, 11025, 8000};
  ExpectedStream s{testing_support::ReadWholeFile(path), {}};
  const std::vector<uint8_t>& b = s.file;
  const size_t headBytes = std::min<size_t>(9, b.size());
  const std::string head(b.begin(), b.begin() + static_cast<ptrdiff_t>(headBytes));
  const bool wideband = head == "#!AMR-WB\n";
  if (wideband || head.rfind("#!AMR\n", 0) == 0) {
    const size_t* sizes = wideband ? kAmrWbFrameBytes : kAmrFrameBytes;
    for (size_t at = wideband ? 9 : 6; at < b.size();) {
      const size_t length = sizes[(b[at] >> 3) & 15];
      s.frames.push_back({at, length, 200000});
      at += length;
    }
    s.duration = static_cast<REFERENCE_TIME>(s.frames.size()) * 200000;
    return s;
  }
  uint64_t blocks = 0;
  uint32_t rate = 0;
  for (size_t at = 0; at + 7 <= b.size();) {
    const size_t length = ((b[at + 3] & 3u) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
    const uint32_t frameBlocks = (b[at + 6] & 3u) + 1;
    rate = kRates[(b[at + 2] >> 2) & 15];
    s.frames.push_back({at, length, AdtsDuration(frameBlocks, rate)});
    blocks += frameBlocks;
    at += length;
  }
  s.duration = AdtsStreamDuration(blocks, rate);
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

// Checks that `records` are exactly one segment starting at `segmentStart`, the frames from
// `first` to the end of the file with their bytes, lengths and times counted from
// `firstTime`, the first one discontinuous, and then the end of the stream.
inline ::testing::AssertionResult IsDeliveryFrom(const std::vector<SinkRecord>& records,
                                                 const ExpectedStream& expected, size_t first,
                                                 REFERENCE_TIME segmentStart,
                                                 REFERENCE_TIME firstTime) {
  const size_t frames = expected.frames.size() - first;
  if (records.size() != frames + 2) {
    return ::testing::AssertionFailure()
           << records.size() << " records for " << frames << " frames (a segment, the frames, "
           << "the end of stream)";
  }
  const SinkRecord& segment = records.front();
  if (segment.kind != SinkRecord::Kind::NewSegment || segment.segmentStart != segmentStart ||
      segment.segmentStop != expected.Duration() || segment.rate != 1.0) {
    return ::testing::AssertionFailure()
           << "not segment(" << segmentStart << "," << expected.Duration() << ",1) first but kind "
           << static_cast<int>(segment.kind) << " (" << segment.segmentStart << ","
           << segment.segmentStop << "," << segment.rate << ")";
  }
  if (records.back().kind != SinkRecord::Kind::EndOfStream) {
    return ::testing::AssertionFailure() << "the last record is no end of stream";
  }
  REFERENCE_TIME time = firstTime;
  for (size_t i = 0; i < frames; ++i) {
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
    if (!r.timeSet || r.start != time || r.stop != time + f.duration || !r.syncPoint ||
        r.preroll || r.discontinuity != (i == 0)) {
      return ::testing::AssertionFailure()
             << "frame " << first + i << ": times " << r.start << ".." << r.stop << " (set "
             << r.timeSet << "), want " << time << ".." << time + f.duration << "; sync "
             << r.syncPoint << " preroll " << r.preroll << " discontinuity " << r.discontinuity;
    }
    time += f.duration;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace stream_test
