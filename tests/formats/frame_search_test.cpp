// The searches for a trusted frame start at any byte offset: over every offset of real files,
// random bytes with planted false headers, damaged streams, the last frames before the end, a
// stream whose parameters change, tags between frames, and the reads a search costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formats/adts_frame.h"
#include "formats/amr_format.h"
#include "formats/file_block_reader.h"
#include "formats/frame_search.h"
#include "formats/id3_tag.h"
#include "tests/formats/support/id3_tag_writer.h"
#include "tests/formats/support/media_file_writers.h"
#include "tests/formats/support/temp_file.h"

namespace {

using testing_support::AdtsFileBuilder;
using testing_support::AdtsFrameOptions;
using testing_support::AdtsHeaderBytes;
using testing_support::DataFile;
using testing_support::FileHandle;
using testing_support::Id3v2Writer;
using testing_support::ReadWholeFile;
using testing_support::TempFile;

using Bytes = std::vector<uint8_t>;

// Bytes on disk with one block reader over them, kept for every search of a test as a caller
// keeps it for its searches.
class SearchedFile {
 public:
  explicit SearchedFile(Bytes bytes)
      : bytes_(std::move(bytes)),
        temp_(bytes_),
        handle_(temp_.Path()),
        blocks_(handle_.Get(), Size()) {}

  const Bytes& Data() const { return bytes_; }
  DWORD Size() const { return static_cast<DWORD>(bytes_.size()); }
  FileBlockReader& Blocks() { return blocks_; }

  std::optional<DWORD> Chain(DWORD from, DWORD end, const BYTE* reference) {
    DWORD found = 0;
    if (!FindAdtsChain(blocks_, from, end, reference, &found)) return std::nullopt;
    return found;
  }
  std::optional<DWORD> Run(const AmrFormat& format, DWORD from, DWORD end) {
    DWORD found = 0;
    if (!FindAmrRun(blocks_, format, from, end, &found)) return std::nullopt;
    return found;
  }

 private:
  Bytes bytes_;
  TempFile temp_;
  FileHandle handle_;
  FileBlockReader blocks_;
};

// The frames of a stream as a test knows them, in file order: where each starts, whether its
// header is sound and the frame lies whole before the end the search is given, and whether the
// next frame (or the end, for the last) starts where it ends. Damage clears one or the other.
struct KnownFrames {
  std::vector<DWORD> starts;
  std::vector<bool> usable;
  std::vector<bool> leadsOn;

  void Add(DWORD start) {
    starts.push_back(start);
    usable.push_back(true);
    leadsOn.push_back(true);
  }
  // The index of the first frame at or after `offset`, or the count.
  size_t FirstAtOrAfter(DWORD offset) const {
    return static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), offset) -
                               starts.begin());
  }
};

// The 28 bits of the ADTS fixed header: bytes 1 and 2 and the top half of byte 3.
bool SameAdtsFixedHeader(const BYTE* a, const BYTE* b) {
  return a[1] == b[1] && a[2] == b[2] && (a[3] & 0xF0) == (b[3] & 0xF0);
}

// The frames of an ADTS stream in [begin, end), past the ID3v2 tags between them; every
// frame must be whole and the last must end at `end`, as in the real files.
KnownFrames WalkAdts(SearchedFile& file, DWORD begin, DWORD end) {
  KnownFrames frames;
  DWORD at = begin;
  while (at < end) {
    if (const DWORD tag = Id3v2TagsAt(file.Blocks(), at, end); tag != 0) {
      at += tag;
      continue;
    }
    const BYTE* header = file.Data().data() + at;
    const bool whole = end - at >= kAdtsHeaderBytes && IsAdtsFrameStart(header) &&
                       AdtsFrameLength(header) <= end - at;
    EXPECT_TRUE(whole) << "no frame at " << at;
    if (!whole) break;
    frames.Add(at);
    at += AdtsFrameLength(header);
  }
  if (!frames.starts.empty()) frames.leadsOn.back() = at == end;
  return frames;
}

// The frames of an AMR file: one after another from the magic, each as long as its header
// says, as the open walk steps.
KnownFrames WalkAmr(const Bytes& bytes, const AmrFormat& format) {
  KnownFrames frames;
  size_t at = format.magicBytes;
  while (at < bytes.size()) {
    frames.Add(static_cast<DWORD>(at));
    at += AmrFrameBytes(format, bytes[at]);
  }
  frames.leadsOn.back() = at == bytes.size();
  return frames;
}

// Whether `length` frames from `first` on follow one another, each usable and all but the last
// leading on to the next; or fewer when they lead on to the end.
bool FramesRun(const KnownFrames& frames, size_t first, size_t length,
               const std::function<bool(size_t)>& usable) {
  const size_t count = frames.starts.size();
  for (size_t i = first; i < first + length; ++i) {
    if (i == count) return i > first;
    if (!usable(i)) return false;
    if (i + 1 < first + length && !frames.leadsOn[i]) return false;
  }
  return true;
}

// The start a chain search from `from` must answer: the first frame at or after it that begins
// a run of kAdtsChainFrames, or one that reaches the end; agreeing with the reference, or
// without one agreeing with the frame after it.
std::optional<DWORD> ExpectedChain(const KnownFrames& frames, const Bytes& bytes, DWORD from,
                                   const BYTE* reference) {
  const size_t count = frames.starts.size();
  const auto trusted = [&](size_t i) {
    return frames.usable[i] &&
           (reference == nullptr || SameAdtsFixedHeader(&bytes[frames.starts[i]], reference));
  };
  for (size_t first = frames.FirstAtOrAfter(from); first < count; ++first) {
    bool chain = FramesRun(frames, first, kAdtsChainFrames, trusted);
    if (chain && reference == nullptr && first + 1 < count) {
      chain = SameAdtsFixedHeader(&bytes[frames.starts[first]], &bytes[frames.starts[first + 1]]);
    }
    if (chain) return frames.starts[first];
  }
  return std::nullopt;
}

// Every chain search from an offset in [fromBegin, fromEnd) answers what ExpectedChain says.
void ExpectChainAnswers(SearchedFile& file, const KnownFrames& frames, DWORD fromBegin,
                        DWORD fromEnd, DWORD end, const BYTE* reference) {
  for (DWORD from = fromBegin; from < fromEnd; ++from) {
    const std::optional<DWORD> expected = ExpectedChain(frames, file.Data(), from, reference);
    const std::optional<DWORD> found = file.Chain(from, end, reference);
    ASSERT_EQ(found, expected) << "from " << from;
  }
}

// Whether the frames from `first` on make a whole header run: kAmrRunFrames frames, or more
// than kAmrRunAnswer up to the end.
bool TrueRunAt(const KnownFrames& frames, size_t first) {
  const size_t left = frames.starts.size() - first;
  const auto usable = [&](size_t i) { return frames.usable[i]; };
  if (left >= kAmrRunFrames) return FramesRun(frames, first, kAmrRunFrames, usable);
  // Up to the end: the last frame must lead on to it.
  return left > kAmrRunAnswer && FramesRun(frames, first, left + 1, usable);
}

// Every run search from an offset in [fromBegin, fromEnd) answers a usable frame at or after
// the offset, and finds one where a true run starts at or after it: no later than kAmrRunAnswer
// of the largest frames past that run's start, as a run that starts earlier, inside a frame,
// may take steps longer than the frames it passes over. With no true run left, a search may
// still join the last frames from a false start just before them, but must then answer one of
// them too.
void ExpectRunAnswers(SearchedFile& file, const AmrFormat& format, const KnownFrames& frames,
                      DWORD fromBegin, DWORD fromEnd, DWORD end) {
  const size_t count = frames.starts.size();
  for (DWORD from = fromBegin; from < fromEnd; ++from) {
    size_t run = frames.FirstAtOrAfter(from);
    while (run < count && !TrueRunAt(frames, run)) ++run;
    const std::optional<DWORD> found = file.Run(format, from, end);
    if (run < count) {
      ASSERT_TRUE(found.has_value()) << "from " << from;
    }
    if (!found) continue;
    const size_t answer = frames.FirstAtOrAfter(*found);
    ASSERT_TRUE(answer < count && frames.starts[answer] == *found && frames.usable[answer])
        << "from " << from << " answered " << *found << ", not a frame start";
    ASSERT_GE(*found, from);
    if (run < count) {
      ASSERT_LE(*found, frames.starts[run] + kAmrRunAnswer * format.largestFrame)
          << "from " << from;
    }
  }
}

// A file name as a test name: letters and digits, the rest as '_'.
std::string TestName(std::string name) {
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

SearchedFile OpenData(const std::string& name) {
  return SearchedFile(ReadWholeFile(DataFile(name)));
}

// Real ADTS files: every frame start and every offset of the stream.
struct RealAdtsFile {
  const char* name;
  size_t frames;  // packets, as ffprobe counts them
};

const RealAdtsFile kRealAdtsFiles[] = {
    {"aac_lc_44100_stereo.aac", 131},
    {"aac_lc_48000_mono.aac", 95},
    {"aac_lc_48000_stereo_speech.aac", 164},  // payload with 0xFF runs and sync patterns
    {"aac_lc_8000_mono.aac", 29},
    {"aac_lc_7350_mono.aac", 26},
    {"aac_lc_8000_7_1.aac", 13},
    {"aac_lc_profile2.aac", 23},
    {"aac_pce_quad.aac", 16},       // channel configuration 0
    {"aac_hls_timed_id3.aac", 23},  // tags in front of and between frames
    {"aac_id3v24_ffmpeg.aac", 23},
    {"aac_tagged_v23_false_sync.aac", 23},  // false frames in the leading tag
    {"aac_id3mux_gstreamer.aac", 10},
    {"aac_apev2_front_gstreamer.aac", 10},
};

class RealAdtsSearch : public ::testing::TestWithParam<RealAdtsFile> {};

TEST_P(RealAdtsSearch, EveryOffsetFindsTheNextFrame) {
  SearchedFile file = OpenData(GetParam().name);
  TagLayout tags;
  ASSERT_TRUE(FindTagLayout(file.Blocks(), file.Size(), &tags));
  const KnownFrames frames = WalkAdts(file, tags.streamStart, tags.streamEnd);
  ASSERT_EQ(frames.starts.size(), GetParam().frames);
  const BYTE* reference = file.Data().data() + frames.starts.front();
  for (const DWORD start : frames.starts) {
    ASSERT_TRUE(SameAdtsFixedHeader(file.Data().data() + start, reference)) << start;
  }
  // The fixed header is the same throughout, so with a reference or without one every
  // search answers the first frame at or after its offset, and none after the last frame.
  for (const BYTE* given : {reference, static_cast<const BYTE*>(nullptr)}) {
    SCOPED_TRACE(given == nullptr ? "no reference" : "reference");
    for (DWORD from = tags.streamStart; from < tags.streamEnd; ++from) {
      const size_t next = frames.FirstAtOrAfter(from);
      const std::optional<DWORD> expected =
          next < frames.starts.size() ? std::optional<DWORD>(frames.starts[next]) : std::nullopt;
      ASSERT_EQ(file.Chain(from, tags.streamEnd, given), expected) << "from " << from;
    }
  }
  // A leading ID3v2 tag is passed over as a whole, false frames in its picture included.
  if (tags.streamStart > 0 && !tags.id3v2Offsets.empty() && tags.id3v2Offsets.front() == 0) {
    EXPECT_EQ(file.Chain(0, tags.streamEnd, reference), std::optional<DWORD>(tags.streamStart));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealAdtsSearch, ::testing::ValuesIn(kRealAdtsFiles),
                         [](const auto& info) { return TestName(info.param.name); });

// Real AMR files: every offset, the magic included.
struct RealAmrFile {
  const char* name;
  size_t frames;
};

const RealAmrFile kRealAmrFiles[] = {
    {"amrnb_4750.amr", 174},
    {"amrnb_5150.amr", 174},
    {"amrnb_5900.amr", 174},
    {"amrnb_6700.amr", 174},
    {"amrnb_7400.amr", 174},
    {"amrnb_7950.amr", 174},
    {"amrnb_10200.amr", 174},
    {"amrnb_12200.amr", 174},
    {"amrnb_12200_dtx.amr", 397},  // comfort-noise and no-data frames
    {"amrnb_sox_4750.amr", 25},
    {"amrwb_6600.awb", 100},
    {"amrwb_8850.awb", 100},
    {"amrwb_12650.awb", 100},
    {"amrwb_14250.awb", 100},
    {"amrwb_15850.awb", 100},
    {"amrwb_18250.awb", 100},
    {"amrwb_19850.awb", 100},
    {"amrwb_23050.awb", 100},
    {"amrwb_23850.awb", 100},
    {"amrwb_23850_dtx.awb", 175},
    {"amrwb_spliced.awb", 100},  // the mode changes half-way
};

const AmrFormat& FormatOf(const std::string& name) {
  return name.ends_with(".awb") ? kAmrWideband : kAmrNarrowband;
}

class RealAmrSearch : public ::testing::TestWithParam<RealAmrFile> {};

TEST_P(RealAmrSearch, EveryOffsetFindsAFrameOfTheStream) {
  SearchedFile file = OpenData(GetParam().name);
  const AmrFormat& format = FormatOf(GetParam().name);
  const KnownFrames frames = WalkAmr(file.Data(), format);
  ASSERT_EQ(frames.starts.size(), GetParam().frames);
  ASSERT_TRUE(frames.leadsOn.back());
  ExpectRunAnswers(file, format, frames, 0, file.Size(), file.Size());
  // From a frame start with a whole run after it, the answer is that run's header
  // kAmrRunAnswer: no earlier start can lie at or after the offset.
  for (size_t i = 0; i + kAmrRunFrames <= frames.starts.size(); ++i) {
    ASSERT_EQ(file.Run(format, frames.starts[i], file.Size()),
              std::optional<DWORD>(frames.starts[i + kAmrRunAnswer]))
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealAmrSearch, ::testing::ValuesIn(kRealAmrFiles),
                         [](const auto& info) { return TestName(info.param.name); });

// Random bytes: nothing in them passes, nor do false headers planted in them, unless they make
// a whole chain or run.
Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() & 0xFF);
  return bytes;
}

// The header of a 44100 Hz stereo Low Complexity frame, the reference of the planted frames.
const Bytes kPlantedAdtsHeader = AdtsHeaderBytes(300);

struct PlantedChain {
  const char* name;
  uint32_t frames;  // linked false frames at each planted place
  bool found;
};

const PlantedChain kPlantedChains[] = {
    {"LoneHeaders", 1, false},
    {"ChainsOneFrameShort", kAdtsChainFrames - 1, false},
    {"WholeChains", kAdtsChainFrames, true},
};

class PlantedAdtsChains : public ::testing::TestWithParam<PlantedChain> {};

TEST_P(PlantedAdtsChains, OnlyAWholeChainIsFound) {
  Bytes bytes = RandomBytes(64 * 1024, 1234);
  std::mt19937 random(99);
  std::vector<DWORD> planted;
  for (DWORD place = 3000; place + 20000 < bytes.size(); place += 7001) {
    planted.push_back(place);
    DWORD at = place;
    for (uint32_t i = 0; i < GetParam().frames; ++i) {
      const size_t length = 100 + random() % 1500;
      const Bytes header = AdtsHeaderBytes(length);
      std::copy(header.begin(), header.end(), bytes.begin() + at);
      at += static_cast<DWORD>(length);
    }
    // Where the next frame would start: a byte that cannot begin one.
    bytes[at] = 0;
  }
  SearchedFile file(bytes);
  for (const BYTE* reference : {kPlantedAdtsHeader.data(), static_cast<const BYTE*>(nullptr)}) {
    SCOPED_TRACE(reference == nullptr ? "no reference" : "reference");
    const std::optional<DWORD> found = file.Chain(0, file.Size(), reference);
    if (GetParam().found) {
      EXPECT_EQ(found, std::optional<DWORD>(planted.front()));
      EXPECT_EQ(file.Chain(planted[0] + 1, file.Size(), reference),
                std::optional<DWORD>(planted[1]));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedAdtsChains, ::testing::ValuesIn(kPlantedChains),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlantedRun {
  const char* name;
  uint32_t headers;  // valid linked headers at each planted place
  bool atEnd;        // the last run ends exactly at the end of the bytes
  bool found;
};

const PlantedRun kPlantedRuns[] = {
    {"RunsOneHeaderShort", kAmrRunFrames - 1, false, false},
    {"ShortRunAtTheEnd", kAmrRunAnswer, true, false},
    {"WholeRuns", kAmrRunFrames, false, true},
    {"RunReachingTheAnswerAtTheEnd", kAmrRunAnswer + 1, true, true},
};

class PlantedAmrRuns : public ::testing::TestWithParam<PlantedRun> {};

TEST_P(PlantedAmrRuns, OnlyAWholeRunIsFound) {
  for (const AmrFormat* format : {&kAmrNarrowband, &kAmrWideband}) {
    SCOPED_TRACE(format->sampleRate);
    Bytes bytes = RandomBytes(64 * 1024, 4321);
    std::memcpy(bytes.data(), format->magic, format->magicBytes);
    std::mt19937 random(7);
    const uint32_t types = format->comfortNoiseType + 2;  // the speech modes, SID and no data
    std::vector<std::vector<DWORD>> planted;
    // A run of headers, each frame filled with random bytes, between bytes that no header
    // has (bit 7 set), so that random bytes around it cannot lead into or out of it.
    const auto plant = [&](DWORD place) {
      std::fill(bytes.begin() + place - 64, bytes.begin() + place, 0xFF);
      std::vector<DWORD> headers;
      DWORD at = place;
      for (uint32_t i = 0; i < GetParam().headers; ++i) {
        uint32_t type = random() % types;
        if (type > format->comfortNoiseType) type = kAmrNoDataType;
        headers.push_back(at);
        bytes[at] = static_cast<uint8_t>((type << 3) | (random() & 4));
        at += format->frameBytes[type];
      }
      planted.push_back(headers);
      return at;
    };
    for (DWORD place = 2000; place + 5000 < bytes.size(); place += 9001) {
      const DWORD after = plant(place);
      bytes[after] = 0xFF;
    }
    if (GetParam().atEnd) {
      // The last run is planted so that it ends where the bytes end.
      const DWORD place = static_cast<DWORD>(bytes.size()) - 1200;
      bytes.resize(plant(place));
    }
    SearchedFile file(bytes);
    const std::optional<DWORD> found = file.Run(*format, 0, file.Size());
    if (!GetParam().found) {
      EXPECT_EQ(found, std::nullopt);
      continue;
    }
    const std::vector<DWORD>& first = GetParam().atEnd ? planted.back() : planted.front();
    EXPECT_EQ(found, std::optional<DWORD>(first[kAmrRunAnswer]));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedAmrRuns, ::testing::ValuesIn(kPlantedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage to one real stream: the search finds the stream again after it, and never in it.
enum class Damage { BrokenSync, LengthOffByOne, BytesCutOut, ZerosOverTwoFrames, OtherRate };

struct AdtsDamage {
  const char* name;
  Damage damage;
};

const AdtsDamage kAdtsDamages[] = {
    {"BrokenSync", Damage::BrokenSync},       {"LengthOffByOne", Damage::LengthOffByOne},
    {"BytesCutOut", Damage::BytesCutOut},     {"ZerosOverTwoFrames", Damage::ZerosOverTwoFrames},
    {"OtherSamplingRate", Damage::OtherRate},
};

class DamagedAdtsStream : public ::testing::TestWithParam<AdtsDamage> {};

TEST_P(DamagedAdtsStream, ChainResumesAfterTheDamage) {
  SearchedFile clean = OpenData("aac_lc_48000_stereo_speech.aac");
  const KnownFrames cleanFrames = WalkAdts(clean, 0, clean.Size());
  constexpr size_t kDamaged = 60;
  Bytes bytes = clean.Data();
  KnownFrames frames = cleanFrames;
  const DWORD at = cleanFrames.starts[kDamaged];
  switch (GetParam().damage) {
    case Damage::BrokenSync:
      bytes[at] = 0x00;
      frames.usable[kDamaged] = false;
      break;
    case Damage::LengthOffByOne: {
      const uint32_t length = AdtsFrameLength(&bytes[at]) + 1;
      bytes[at + 3] = static_cast<uint8_t>((bytes[at + 3] & 0xFC) | (length >> 11));
      bytes[at + 4] = static_cast<uint8_t>(length >> 3);
      bytes[at + 5] = static_cast<uint8_t>((bytes[at + 5] & 0x1F) | ((length & 7) << 5));
      frames.leadsOn[kDamaged] = false;
      break;
    }
    case Damage::BytesCutOut: {
      constexpr DWORD kCut = 40;
      bytes.erase(bytes.begin() + at + 20, bytes.begin() + at + 20 + kCut);
      for (size_t i = kDamaged + 1; i < frames.starts.size(); ++i) frames.starts[i] -= kCut;
      frames.leadsOn[kDamaged] = false;
      break;
    }
    case Damage::ZerosOverTwoFrames:
      std::fill(bytes.begin() + at, bytes.begin() + cleanFrames.starts[kDamaged + 2], 0);
      frames.usable[kDamaged] = false;
      frames.usable[kDamaged + 1] = false;
      break;
    case Damage::OtherRate:
      // A header of another stream: with a reference it does not belong; without one it is a
      // frame, but agrees neither with the frame before nor with the one after.
      bytes[at + 2] = static_cast<uint8_t>((bytes[at + 2] & ~0x3C) | (8 << 2));
      break;
  }
  SearchedFile file(bytes);
  const BYTE reference[kAdtsHeaderBytes] = {bytes[0], bytes[1], bytes[2], bytes[3],
                                            bytes[4], bytes[5], bytes[6]};
  const DWORD fromBegin = cleanFrames.starts[kDamaged - kAdtsChainFrames - 2];
  const DWORD fromEnd = frames.starts[kDamaged + 4];
  {
    SCOPED_TRACE("reference");
    ExpectChainAnswers(file, frames, fromBegin, fromEnd, file.Size(), reference);
  }
  {
    SCOPED_TRACE("no reference");
    ExpectChainAnswers(file, frames, fromBegin, fromEnd, file.Size(), nullptr);
  }
  // The first frame after the damage, from just before it.
  EXPECT_EQ(file.Chain(at - 1, file.Size(), reference),
            std::optional<DWORD>(
                frames.starts[GetParam().damage == Damage::ZerosOverTwoFrames ? kDamaged + 2
                                                                              : kDamaged + 1]));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedAdtsStream, ::testing::ValuesIn(kAdtsDamages),
                         [](const auto& info) { return std::string(info.param.name); });

enum class AmrDamage { PaddingBitSet, UnusedType, BytesCutOut, InvalidBytesOverTwoFrames };

struct AmrDamageCase {
  const char* name;
  const char* file;
  AmrDamage damage;
};

const AmrDamageCase kAmrDamages[] = {
    {"PaddingBitSet", "amrnb_7400.amr", AmrDamage::PaddingBitSet},
    {"UnusedType", "amrnb_7400.amr", AmrDamage::UnusedType},
    {"BytesCutOut", "amrnb_7400.amr", AmrDamage::BytesCutOut},
    {"InvalidBytesOverTwoFrames", "amrnb_7400.amr", AmrDamage::InvalidBytesOverTwoFrames},
    {"DtxBytesCutOut", "amrnb_12200_dtx.amr", AmrDamage::BytesCutOut},
    {"WidebandPaddingBitSet", "amrwb_23850_dtx.awb", AmrDamage::PaddingBitSet},
    {"WidebandInvalidBytes", "amrwb_12650.awb", AmrDamage::InvalidBytesOverTwoFrames},
};

class DamagedAmrStream : public ::testing::TestWithParam<AmrDamageCase> {};

TEST_P(DamagedAmrStream, RunResumesAfterTheDamage) {
  const AmrFormat& format = FormatOf(GetParam().file);
  Bytes bytes = ReadWholeFile(DataFile(GetParam().file));
  KnownFrames frames = WalkAmr(bytes, format);
  constexpr size_t kDamaged = 50;
  const DWORD at = frames.starts[kDamaged];
  frames.usable[kDamaged] = false;
  switch (GetParam().damage) {
    case AmrDamage::PaddingBitSet:
      bytes[at] |= 0x80;
      break;
    case AmrDamage::UnusedType:
      // Type 12 is unused in both formats; the header alone would be a frame of one byte.
      bytes[at] = static_cast<uint8_t>((bytes[at] & 0x87) | (12 << 3));
      break;
    case AmrDamage::BytesCutOut: {
      const DWORD cut = std::min<DWORD>(5, AmrFrameBytes(format, bytes[at]) - 1);
      bytes.erase(bytes.begin() + at + 1, bytes.begin() + at + 1 + cut);
      for (size_t i = kDamaged + 1; i < frames.starts.size(); ++i) frames.starts[i] -= cut;
      frames.usable[kDamaged] = true;
      frames.leadsOn[kDamaged] = false;
      break;
    }
    case AmrDamage::InvalidBytesOverTwoFrames:
      std::fill(bytes.begin() + at, bytes.begin() + frames.starts[kDamaged + 2], 0xFF);
      frames.usable[kDamaged + 1] = false;
      break;
  }
  SearchedFile file(bytes);
  const DWORD fromBegin = frames.starts[kDamaged - kAmrRunFrames - 2];
  const DWORD fromEnd = frames.starts[kDamaged + 4];
  ExpectRunAnswers(file, format, frames, fromBegin, fromEnd, file.Size());
  // From within the damage, the answer lies past it.
  const std::optional<DWORD> found = file.Run(format, at, file.Size());
  ASSERT_TRUE(found.has_value());
  EXPECT_GT(*found, frames.starts[kDamaged + 1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedAmrStream, ::testing::ValuesIn(kAmrDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The end given to a search: the stream's last frames are found when they end exactly there,
// and an end that cuts a frame or leaves a few stray bytes does not pass for the end of a
// chain or run.
enum class EndKind { OnAFrame, InsideAFrame, FewBytesAfterAFrame };

struct EndCase {
  const char* name;
  EndKind kind;
};

const EndCase kEndCases[] = {
    {"OnAFrameBoundary", EndKind::OnAFrame},
    {"InsideAFrame", EndKind::InsideAFrame},
    {"FewBytesAfterAFrame", EndKind::FewBytesAfterAFrame},
};

// The end for the frames of `all` up to frame `last`, and the frames a search then knows.
DWORD EndFor(const KnownFrames& all, size_t last, EndKind kind, KnownFrames* frames) {
  *frames = all;
  frames->starts.resize(last + 1);
  frames->usable.resize(last + 1);
  frames->leadsOn.resize(last + 1);
  const DWORD boundary = all.starts[last + 1];
  switch (kind) {
    case EndKind::OnAFrame:
      return boundary;
    case EndKind::InsideAFrame:
      // The end takes the last byte of a frame of more than one.
      EXPECT_GT(boundary - all.starts[last], 1u);
      frames->usable[last] = false;
      frames->leadsOn[last] = false;
      return boundary - 1;
    case EndKind::FewBytesAfterAFrame:
      frames->leadsOn[last] = false;
      return boundary + 3;
  }
  return boundary;
}

class SearchEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SearchEnd, LastAdtsFrames) {
  SearchedFile file = OpenData("aac_lc_44100_stereo.aac");
  const KnownFrames all = WalkAdts(file, 0, file.Size());
  KnownFrames frames;
  const DWORD end = EndFor(all, 80, GetParam().kind, &frames);
  const BYTE* reference = file.Data().data();
  const DWORD fromBegin = frames.starts[80 - kAdtsChainFrames - 1];
  ExpectChainAnswers(file, frames, fromBegin, end, end, reference);
  ExpectChainAnswers(file, frames, fromBegin, end, end, nullptr);
  if (GetParam().kind == EndKind::OnAFrame) {
    EXPECT_EQ(file.Chain(frames.starts[80], end, reference),
              std::optional<DWORD>(frames.starts[80]));
  } else {
    EXPECT_EQ(file.Chain(frames.starts[80 - kAdtsChainFrames + 2], end, reference), std::nullopt);
  }
}

TEST_P(SearchEnd, LastAmrFrames) {
  SearchedFile file = OpenData("amrnb_12200_dtx.amr");
  const KnownFrames all = WalkAmr(file.Data(), kAmrNarrowband);
  KnownFrames frames;
  const DWORD end = EndFor(all, 300, GetParam().kind, &frames);
  ExpectRunAnswers(file, kAmrNarrowband, frames, frames.starts[300 - kAmrRunFrames - 2], end, end);
  const std::optional<DWORD> found =
      file.Run(kAmrNarrowband, frames.starts[300 - kAmrRunAnswer], end);
  if (GetParam().kind == EndKind::OnAFrame) {
    EXPECT_EQ(found, std::optional<DWORD>(frames.starts[300]));
  } else {
    EXPECT_EQ(found, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two real streams joined end to end, the second at another rate and channel count: without a
// reference every frame is found, but the last one before the change, whose fixed header the
// next frame does not confirm; with either stream's header only that stream's frames.
TEST(ChangingAdtsStream, JoinedFilesAreFoundWithAndWithoutAReference) {
  const Bytes first = ReadWholeFile(DataFile("aac_lc_44100_stereo.aac"));
  const Bytes second = ReadWholeFile(DataFile("aac_lc_8000_mono.aac"));
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  SearchedFile file(joined);
  const KnownFrames frames = WalkAdts(file, 0, file.Size());
  ASSERT_EQ(frames.starts.size(), 131u + 29u);
  const DWORD join = static_cast<DWORD>(first.size());
  ASSERT_EQ(frames.starts[131], join);

  ExpectChainAnswers(file, frames, 0, file.Size(), file.Size(), nullptr);
  EXPECT_EQ(file.Chain(frames.starts[130], file.Size(), nullptr), std::optional<DWORD>(join));
  EXPECT_EQ(file.Chain(frames.starts[129], file.Size(), nullptr),
            std::optional<DWORD>(frames.starts[129]));
  // With a reference, around the change: a search with the other stream's header runs to the
  // end of the file from every offset.
  for (const DWORD start : {DWORD{0}, join}) {
    SCOPED_TRACE(start);
    ExpectChainAnswers(file, frames, frames.starts[131 - 8], frames.starts[131 + 8], file.Size(),
                       &joined[start]);
  }
  EXPECT_EQ(file.Chain(0, file.Size(), &joined[join]), std::optional<DWORD>(join));
  EXPECT_EQ(file.Chain(frames.starts[131 - kAdtsChainFrames + 1], file.Size(), joined.data()),
            std::nullopt);
}

// A false header inside a frame whose length lands exactly on the next frame makes a chain of
// true frames from there on: its fixed header, against the reference or the next frame's,
// is what gives it away.
TEST(ChangingAdtsStream, FalseHeaderLandingOnTheNextFrameIsNotTaken) {
  AdtsFileBuilder builder;
  builder.Frames(9, 400);
  AdtsFrameOptions other;
  other.samplingIndex = 3;
  other.channels = 1;
  Bytes bytes = builder.Bytes();
  // In frame 3, 150 bytes before frame 4: a 48000 Hz mono header of 150 bytes.
  const DWORD falseStart = static_cast<DWORD>(builder.Frames()[4].offset - 150);
  const Bytes header = AdtsHeaderBytes(150, other);
  std::copy(header.begin(), header.end(), bytes.begin() + falseStart);
  SearchedFile file(bytes);
  const DWORD next = static_cast<DWORD>(builder.Frames()[4].offset);
  for (const BYTE* reference :
       {static_cast<const BYTE*>(bytes.data()), static_cast<const BYTE*>(nullptr)}) {
    SCOPED_TRACE(reference == nullptr ? "no reference" : "reference");
    EXPECT_EQ(file.Chain(falseStart - 10, file.Size(), reference), std::optional<DWORD>(next));
    EXPECT_EQ(file.Chain(falseStart, file.Size(), reference), std::optional<DWORD>(next));
  }
}

// A tag between frames whose picture holds a chain of false frames agreeing with the stream:
// a search that meets the tag passes over it to the frame after it.
TEST(TagsBetweenAdtsFrames, FalseFramesInATagAreNotLookedFor) {
  Bytes falseFrame = AdtsHeaderBytes(40);
  falseFrame.resize(40, 0x21);
  const Bytes tag = Id3v2Writer(3).Text("TIT2", "Between").Picture(2000, falseFrame).Bytes();
  AdtsFileBuilder builder;
  builder.Frames(6, 300).Raw(tag).Frames(6, 300);
  SearchedFile file(builder.Bytes());
  const DWORD tagStart = static_cast<DWORD>(builder.Frames()[5].offset + 300);
  const DWORD after = static_cast<DWORD>(builder.Frames()[6].offset);
  ASSERT_EQ(after, tagStart + tag.size());
  const BYTE* reference = file.Data().data();
  ASSERT_TRUE(SameAdtsFixedHeader(falseFrame.data(), reference));
  for (const BYTE* given : {reference, static_cast<const BYTE*>(nullptr)}) {
    SCOPED_TRACE(given == nullptr ? "no reference" : "reference");
    // The chain from frame 3 steps over the tag to frames 6 and 7.
    EXPECT_EQ(file.Chain(static_cast<DWORD>(builder.Frames()[3].offset), file.Size(), given),
              std::optional<DWORD>(builder.Frames()[3].offset));
    EXPECT_EQ(file.Chain(tagStart - 100, file.Size(), given), std::optional<DWORD>(after));
    EXPECT_EQ(file.Chain(tagStart, file.Size(), given), std::optional<DWORD>(after));
  }
}

// A search through a long stretch with no stream reads it in about one pass of blocks, even
// where false headers send the check far ahead of the scan.
TEST(SearchReads, AboutOneReadPerBlock) {
  constexpr DWORD kJunk = 1024 * 1024;
  const DWORD blocksInJunk = kJunk / FileBlockReader::kDefaultBlockBytes;
  {
    Bytes bytes = RandomBytes(kJunk, 55);
    // False headers that agree with the stream and claim long frames.
    for (DWORD at = 100; at + 8000 < kJunk; at += 997) {
      const Bytes header = AdtsHeaderBytes(6000);
      std::copy(header.begin(), header.end(), bytes.begin() + at);
    }
    AdtsFileBuilder stream;
    stream.Frames(10, 500);
    bytes.insert(bytes.end(), stream.Bytes().begin(), stream.Bytes().end());
    SearchedFile file(bytes);
    EXPECT_EQ(file.Chain(0, file.Size(), kPlantedAdtsHeader.data()), std::optional<DWORD>(kJunk));
    EXPECT_LE(file.Blocks().Loads(), blocksInJunk + blocksInJunk / 4 + 2);
  }
  {
    Bytes bytes = RandomBytes(kJunk, 56);
    std::memcpy(bytes.data(), kAmrNarrowband.magic, kAmrNarrowband.magicBytes);
    testing_support::AmrFileBuilder stream(false);
    stream.Frames(7, 20);
    bytes.push_back(0xFF);  // no header: the stream after it starts on its own
    bytes.insert(bytes.end(), stream.Bytes().begin(), stream.Bytes().end());
    SearchedFile file(bytes);
    EXPECT_EQ(file.Run(kAmrNarrowband, 0, file.Size()),
              std::optional<DWORD>(kJunk + 1 + stream.Frames()[kAmrRunAnswer].offset));
    EXPECT_LE(file.Blocks().Loads(), blocksInJunk + blocksInJunk / 4 + 2);
  }
}

}  // namespace
