// The frame lengths of an ADTS stream, found the simple way (sync word and the 13-bit frame
// length of each header), to check the tool's figures against something it did not compute.
#pragma once

#include <string>
#include <vector>

// Stops at the first place that does not hold a whole frame with a sync word.
inline std::vector<size_t> AdtsFrameLengths(const std::string& bytes) {
  std::vector<size_t> lengths;
  size_t at = 0;
  while (at + 7 <= bytes.size()) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (byte(0) != 0xFF || (byte(1) & 0xF0) != 0xF0) break;
    const size_t length = ((byte(3) & 0x03u) << 11) | (byte(4) << 3) | (byte(5) >> 5);
    if (length < 7 || at + length > bytes.size()) break;
    lengths.push_back(length);
    at += length;
  }
  return lengths;
}

// The sampling rate that an ADTS header's frequency index names.
inline unsigned AdtsSampleRate(const std::string& bytes) {
  static const unsigned kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
  const unsigned index = (static_cast<unsigned char>(bytes.at(2)) >> 2) & 0x0F;
  return index < 13 ? kRates[index] : 0;
}
