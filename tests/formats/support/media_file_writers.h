// Builders of synthetic AMR and ADTS files for tests: any modes, comfort-noise and no-data
// frames, cut frames, damaged runs, false sync words, chosen block counts and rates. Each
// builder remembers where every frame it wrote lies, so tests can check deliveries byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// A frame as written: its place in the file and what it should time as.
struct WrittenFrame {
  size_t offset;
  size_t length;
  uint32_t blocks;      // ADTS: raw data blocks; AMR: 1
  uint32_t sampleRate;  // ADTS: from the sampling index; AMR: 8000 or 16000
};

// The two AMR storage formats: narrow-band ("#!AMR\n") and wideband ("#!AMR-WB\n").
enum class AmrBand { Narrow, Wide };

class AmrFileBuilder {
 public:
  // Starts with the band's magic unless told otherwise.
  explicit AmrFileBuilder(bool withMagic = true, AmrBand band = AmrBand::Narrow);
  explicit AmrFileBuilder(AmrBand band) : AmrFileBuilder(true, band) {}

  // One frame of type `type` (0 to 15) with the band's full size for it, payload bytes from a
  // fixed pattern that differs from frame to frame.
  AmrFileBuilder& Frame(uint32_t type, bool quality = true);
  AmrFileBuilder& Frames(uint32_t type, size_t count, bool quality = true);
  // Bytes as given, not counted as a frame.
  AmrFileBuilder& Raw(const std::vector<uint8_t>& bytes);
  // Drops the last `bytes` bytes of the file; the last frame record is shortened with them.
  AmrFileBuilder& CutEnd(size_t bytes);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<WrittenFrame>& Frames() const { return frames_; }

 private:
  AmrBand band_;
  std::vector<uint8_t> bytes_;
  std::vector<WrittenFrame> frames_;
  uint32_t seed_ = 1;
};

// The band's magic, and its frame sizes by type, header byte included.
const std::vector<uint8_t>& AmrMagic(AmrBand band);
size_t AmrFrameSize(AmrBand band, uint32_t type);

struct AdtsFrameOptions {
  uint32_t profile = 1;         // 1: Low Complexity
  uint32_t samplingIndex = 4;   // 4: 44100 Hz
  uint32_t channels = 2;
  uint32_t blocks = 1;          // raw data blocks, 1 to 4
  bool crc = false;             // a 9-byte header with two CRC bytes
  uint32_t layer = 0;
  uint32_t id = 0;
  // When set, written into the length field instead of the true length.
  int lengthOverride = -1;
};

class AdtsFileBuilder {
 public:
  // One frame of `frameBytes` bytes in all (header included). Payload bytes never hold 0xFF,
  // so no sync pattern appears inside a frame unless a test writes one.
  AdtsFileBuilder& Frame(size_t frameBytes, const AdtsFrameOptions& options = {});
  AdtsFileBuilder& Frames(size_t count, size_t frameBytes, const AdtsFrameOptions& options = {});
  AdtsFileBuilder& Raw(const std::vector<uint8_t>& bytes);
  // `count` bytes that hold no 0xFF: damage the stream cannot take for a frame.
  AdtsFileBuilder& Junk(size_t count);
  // Drops the last `bytes` bytes; a frame cut short leaves the record (it is not delivered).
  AdtsFileBuilder& CutEnd(size_t bytes);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<WrittenFrame>& Frames() const { return frames_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<WrittenFrame> frames_;
  uint32_t seed_ = 7;
};

// The 7 (or 9) header bytes of one ADTS frame.
std::vector<uint8_t> AdtsHeaderBytes(size_t frameBytes, const AdtsFrameOptions& options = {});

// The rate of a sampling-frequency index, 0 past the table.
uint32_t RateOfIndex(uint32_t index);

}  // namespace testing_support
