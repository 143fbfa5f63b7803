// The test's own reading of AMR and ADTS files.
#include "tests/windows/expected_stream.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/windows/harness.h"

namespace {

// The identifiers of the outputs as published for these formats: the subtypes of FOURCC
// 'samr' and 'sawb', and that of wave format tag 0x00FF.
const GUID kAmrSubtype = {
    0x726D6173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The first field is the FOURCC as a little-endian number: the bytes 73 61 77 62 spell 'sawb'.
const GUID kAmrWbSubtype = {
    0x62776173, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Here the wave format tag fills the first field, with the same tail as the others.
const GUID kAdtsSubtype = {
    0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// REFERENCE_TIME counts units of 100 ns, so 20 ms is 200000 of them.
constexpr REFERENCE_TIME kAmrFrameTime = 200000;  // 20 ms in either band

// What tells the two AMR storage formats apart.
struct AmrBand {
  const char* name;
  // Its length is also the file offset of the first frame: 6 for AMR, 9 for AMR-WB.
  std::string magic;
  // The type is a four-bit field, so 16 entries cover every value. No entry may be 0, or the walk
  // through the file would stop advancing.
  size_t frameBytes[16];  // by frame type, header byte included
  const GUID* subtype;
  DWORD sampleRate;
  DWORD frameSamples;  // 20 ms at the rate
};

const AmrBand kNarrowBand = {"AMR",
                             std::string("#!AMR\n"),
                             {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1},
                             &kAmrSubtype,
                             8000,
                             160};
const AmrBand kWideBand = {"AMR-WB",
                           std::string("#!AMR-WB\n"),
                           {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1},
                           &kAmrWbSubtype,
                           16000,
                           320};

// Replaces what bytes held. An empty file counts as read; the callers refuse it through their own
// size checks. Binary mode matters because newline translation would shift the frame offsets.
bool ReadFile(const std::basic_string<WCHAR>& path, std::vector<BYTE>* bytes, std::string* error) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) {
    *error = "cannot open " + wintest::Narrow(path.c_str());
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// Needs the frames in order of start time. For AMR and t = 30100000, the first later start is
// frame 151 at 30200000, so the answer is 150. A time before the first frame gives 0, and one past
// the end gives the last frame.
size_t ExpectedStream::FrameAt(REFERENCE_TIME t) const {
  auto after = std::upper_bound(
      frames.begin(), frames.end(), t,
      [](REFERENCE_TIME time, const ExpectedFrame& frame) { return time < frame.start; });
  return after == frames.begin() ? 0 : static_cast<size_t>(after - frames.begin()) - 1;
}

// Adds up samples and converts the sum, so rounding does not build up. At 44100 Hz with 1024
// samples a frame, the second frame starts at 232199 and the third at 464399, where adding rounded
// lengths would give 464398.
std::vector<REFERENCE_TIME> ExpectedStream::SegmentTimes(size_t first) const {
  std::vector<REFERENCE_TIME> times;
  REFERENCE_TIME runStart = 0;
  unsigned long long runSamples = 0;
  DWORD runRate = 0;
  const auto now = [&] {
    // A rate of 0 means no frame has been seen yet; the test avoids dividing by it.
    return runRate == 0 ? runStart
                        : runStart + static_cast<REFERENCE_TIME>(runSamples * 10000000ull / runRate);
  };
  for (size_t i = first; i < frames.size(); ++i) {
    if (frames[i].rate != runRate) {
      // The end of the old run must be worked out before its sample count and rate are replaced.
      runStart = now();
      runSamples = 0;
      runRate = frames[i].rate;
    }
    times.push_back(now());
    runSamples += frames[i].samples;
  }
  // Makes the result one longer than the frames covered, so entry i + 1 is the stop of entry i.
  times.push_back(now());
  return times;
}

namespace {

bool ReadAmrBandStream(const AmrBand& band, const std::basic_string<WCHAR>& path,
                       ExpectedStream* stream, std::string* error) {
  stream->name = band.name;
  if (!ReadFile(path, &stream->file, error)) return false;
  const std::vector<BYTE>& file = stream->file;
  const size_t magic = band.magic.size();
  // A file holding nothing after the magic is refused too, so success means at least one frame.
  // The size test also keeps std::equal inside the file.
  if (file.size() <= magic || !std::equal(band.magic.begin(), band.magic.end(), file.begin())) {
    *error = std::string("not an ") + band.name + " file";
    return false;
  }
  for (size_t offset = magic; offset < file.size();) {
    // The type sits in bits 3 to 6 of the header byte: 0x3C gives 7, which is 32 bytes in the
    // narrow band. A last frame cut short by the end of the file keeps the bytes it has and still
    // counts as 20 ms.
    const size_t length =
        std::min(band.frameBytes[(file[offset] >> 3) & 0x0F], file.size() - offset);
    const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(stream->frames.size()) * kAmrFrameTime;
    stream->frames.push_back(
        {offset, length, start, start + kAmrFrameTime, band.frameSamples, band.sampleRate});
    offset += length;
  }
  stream->duration = static_cast<REFERENCE_TIME>(stream->frames.size()) * kAmrFrameTime;
  stream->subtype = *band.subtype;
  stream->channels = 1;
  stream->sampleRate = band.sampleRate;
  return true;
}

}  // namespace

bool ReadAmrStream(const std::basic_string<WCHAR>& path, ExpectedStream* stream,
                   std::string* error) {
  return ReadAmrBandStream(kNarrowBand, path, stream, error);
}

bool ReadAmrWbStream(const std::basic_string<WCHAR>& path, ExpectedStream* stream,
                     std::string* error) {
  return ReadAmrBandStream(kWideBand, path, stream, error);
}

// Works in two passes: the headers give each frame's place, samples and rate, and SegmentTimes
// then turns those into times.
bool ReadAdtsStream(const std::basic_string<WCHAR>& path, ExpectedStream* stream,
                    std::string* error) {
  // Indexed by the header's four-bit rate field; a 0 marks an index that the loop rejects.
  static const DWORD kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  stream->name = "AAC";
  if (!ReadFile(path, &stream->file, error)) return false;
  const std::vector<BYTE>& file = stream->file;
  // Seven bytes are the header fields read below; a shorter remainder at the end of the file is
  // not taken as a frame.
  for (size_t offset = 0; offset + 7 <= file.size();) {
    const BYTE* h = &file[offset];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
      *error = "no ADTS sync word at offset " + std::to_string(offset);
      return false;
    }
    // The 13-bit length covers the header and is spread over three bytes: low bits 0 in h[3], 0x2E
    // in h[4] and 0xBF in h[5] give 46 * 8 + 5 = 373.
    const size_t length = (static_cast<size_t>(h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    const DWORD rate = kRates[(h[2] >> 2) & 0x0F];
    // A length below 7 could not hold its own header, and a length of 0 would keep the loop in
    // place for ever.
    if (length < 7 || rate == 0 || offset + length > file.size()) {
      *error = "damaged ADTS frame at offset " + std::to_string(offset);
      return false;
    }
    // The field stores the number of blocks less one, so 0 means 1024 samples and 3 means 4096.
    const DWORD frameBlocks = (h[6] & 0x03) + 1;
    stream->frames.push_back({offset, length, 0, 0, frameBlocks * 1024, rate});
    if (stream->frames.size() == 2) {
      // The media type describes the stream by its second frame's header.
      const DWORD configuration = ((h[2] & 0x01) << 2) | (h[3] >> 6);
      // Configuration 7 stands for eight channels; the other values are passed on as the count.
      stream->channels = static_cast<WORD>(configuration == 7 ? 8 : configuration);
      stream->sampleRate = rate;
    }
    offset += length;
  }
  // Without a second frame the channels and the sampling rate above were never set.
  if (stream->frames.size() < 2) {
    *error = "fewer than two ADTS frames";
    return false;
  }
  const std::vector<REFERENCE_TIME> times = stream->SegmentTimes(0);
  for (size_t i = 0; i < stream->frames.size(); ++i) {
    stream->frames[i].start = times[i];
    stream->frames[i].stop = times[i + 1];
  }
  stream->duration = times.back();
  stream->subtype = kAdtsSubtype;
  return true;
}
