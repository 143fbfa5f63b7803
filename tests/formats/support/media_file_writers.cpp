// The synthetic AMR and ADTS file builders.
#include "tests/formats/support/media_file_writers.h"

#include <stdexcept>

namespace testing_support {
namespace {

// Whole frame sizes by frame type, header byte included; a size of 1 is a header with no payload.
constexpr uint8_t kAmrNbSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr uint8_t kAmrWbSizes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

// A byte pattern that varies from frame to frame and never holds 0xFF.
uint8_t NextPayloadByte(uint32_t& seed) {
  // The remainder by 255 is 0 to 254, so no payload byte can begin a false ADTS sync. The seed
  // carries on from call to call, so the same calls from the same seed build the same bytes.
  seed = seed * 1103515245u + 12345u;
  return static_cast<uint8_t>((seed >> 16) % 0xFF);
}

}  // namespace

// Indexes from 13 up have no rate in the table and give 0.
uint32_t RateOfIndex(uint32_t index) { return index < 13 ? kRates[index] : 0; }

const std::vector<uint8_t>& AmrMagic(AmrBand band) {
  static const std::vector<uint8_t> narrow = {'#', '!', 'A', 'M', 'R', '\n'};
  static const std::vector<uint8_t> wide = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
  return band == AmrBand::Wide ? wide : narrow;
}

size_t AmrFrameSize(AmrBand band, uint32_t type) {
  return (band == AmrBand::Wide ? kAmrWbSizes : kAmrNbSizes)[type & 15];
}

AmrFileBuilder::AmrFileBuilder(bool withMagic, AmrBand band) : band_(band) {
  if (withMagic) bytes_ = AmrMagic(band);
}

AmrFileBuilder& AmrFileBuilder::Frame(uint32_t type, bool quality) {
  const size_t size = AmrFrameSize(band_, type);
  // Recorded before any byte is added, so the offset is that of the frame's header byte.
  frames_.push_back({bytes_.size(), size, 1, band_ == AmrBand::Wide ? 16000u : 8000u});
  // The type sits in bits 3 to 6 and the quality bit is bit 2: type 7 of good quality is 0x3C.
  bytes_.push_back(static_cast<uint8_t>(((type & 15) << 3) | (quality ? 4 : 0)));
  for (size_t i = 1; i < size; ++i) bytes_.push_back(NextPayloadByte(seed_));
  return *this;
}

AmrFileBuilder& AmrFileBuilder::Frames(uint32_t type, size_t count, bool quality) {
  for (size_t i = 0; i < count; ++i) Frame(type, quality);
  return *this;
}

// The bytes get no entry in frames_, but they move the offsets of the frames added later.
AmrFileBuilder& AmrFileBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Frames that start past the cut are forgotten, and one that is cut through stays with its shorter
// length. With a 6-byte magic and two 32-byte frames, cutting 40 of the 70 bytes leaves one frame
// of length 24.
AmrFileBuilder& AmrFileBuilder::CutEnd(size_t bytes) {
  if (bytes > bytes_.size()) throw std::invalid_argument("cut longer than the file");
  bytes_.resize(bytes_.size() - bytes);
  while (!frames_.empty() && frames_.back().offset >= bytes_.size()) frames_.pop_back();
  if (!frames_.empty()) {
    WrittenFrame& last = frames_.back();
    if (last.offset + last.length > bytes_.size()) last.length = bytes_.size() - last.offset;
  }
  return *this;
}

// `frameBytes` includes the header. The 13-bit length is spread over three bytes: 371 puts 0 in
// h[3], 0x2E in h[4] and its low three bits, 3, at the top of h[5]. With a CRC the header has two
// more bytes, left zero.
std::vector<uint8_t> AdtsHeaderBytes(size_t frameBytes, const AdtsFrameOptions& o) {
  const uint32_t length = o.lengthOverride >= 0 ? static_cast<uint32_t>(o.lengthOverride)
                                                : static_cast<uint32_t>(frameBytes);
  std::vector<uint8_t> h(o.crc ? 9 : 7, 0);
  h[0] = 0xFF;
  // The lowest bit is set when there is no CRC.
  h[1] = static_cast<uint8_t>(0xF0 | ((o.id & 1) << 3) | ((o.layer & 3) << 1) | (o.crc ? 0 : 1));
  h[2] = static_cast<uint8_t>(((o.profile & 3) << 6) | ((o.samplingIndex & 15) << 2) |
                              ((o.channels >> 2) & 1));
  h[3] = static_cast<uint8_t>(((o.channels & 3) << 6) | ((length >> 11) & 3));
  h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF
  h[6] = static_cast<uint8_t>(0xFC | ((o.blocks - 1) & 3));
  // The block count is stored less one, so 1 to 4 blocks fit in two bits.
  return h;
}

AdtsFileBuilder& AdtsFileBuilder::Frame(size_t frameBytes, const AdtsFrameOptions& options) {
  const std::vector<uint8_t> header = AdtsHeaderBytes(frameBytes, options);
  // Thrown before anything is added, so the builder is unchanged. A length override alters only
  // the header field, not the bytes written or the length recorded.
  if (frameBytes < header.size()) throw std::invalid_argument("frame shorter than its header");
  frames_.push_back({bytes_.size(), frameBytes, options.blocks, RateOfIndex(options.samplingIndex)});
  bytes_.insert(bytes_.end(), header.begin(), header.end());
  for (size_t i = header.size(); i < frameBytes; ++i) bytes_.push_back(NextPayloadByte(seed_));
  return *this;
}

AdtsFileBuilder& AdtsFileBuilder::Frames(size_t count, size_t frameBytes,
                                         const AdtsFrameOptions& options) {
  for (size_t i = 0; i < count; ++i) Frame(frameBytes, options);
  return *this;
}

AdtsFileBuilder& AdtsFileBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

AdtsFileBuilder& AdtsFileBuilder::Junk(size_t count) {
  // Junk draws on the same seed as the frames, so it also changes the payload of those after it.
  for (size_t i = 0; i < count; ++i) bytes_.push_back(NextPayloadByte(seed_));
  return *this;
}

AdtsFileBuilder& AdtsFileBuilder::CutEnd(size_t bytes) {
  if (bytes > bytes_.size()) throw std::invalid_argument("cut longer than the file");
  bytes_.resize(bytes_.size() - bytes);
  // Unlike the AMR builder, this one forgets a frame that is cut through: three 100-byte frames
  // cut by 1 leave 299 bytes and two recorded frames.
  while (!frames_.empty() && frames_.back().offset + frames_.back().length > bytes_.size()) {
    frames_.pop_back();
  }
  return *this;
}

}  // namespace testing_support
