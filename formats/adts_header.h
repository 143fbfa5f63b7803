// One parsed ADTS header (the 56 bits in front of every frame of an AAC stream in ADTS
// framing), its parse and validity check, and the sampling-frequency table.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct AdtsHeader {
  uint16_t syncword;              // 12 bits, 0xFFF in a valid header
  uint8_t id;                     // 1 bit, MPEG identifier
  uint8_t layer;                  // 2 bits, 0 in a valid header
  uint8_t protectionAbsent;       // 1 bit, 1 when no CRC follows the header
  uint8_t profile;                // 2 bits, audio object type minus one
  uint32_t sampleRate;            // 4-bit index, kept as the rate in Hz (0 for 13 to 15)
  uint8_t privateBit;             // 1 bit
  uint8_t channelConfiguration;   // 3 bits
  uint8_t originalCopy;           // 1 bit
  uint8_t home;                   // 1 bit
  uint8_t copyrightIdBit;         // 1 bit
  uint8_t copyrightIdStart;       // 1 bit
  uint16_t frameLength;           // 13 bits, the whole frame in bytes, header included
  uint16_t bufferFullness;        // 11 bits
  uint8_t rawDataBlocks;          // 2 bits, raw data blocks in the frame minus one
};

inline constexpr int kAdtsParseOk = 0;
inline constexpr int kAdtsParseNoSync = -1;
inline constexpr int kAdtsParseNullBytes = -7;
inline constexpr int kAdtsParseNullHeader = -8;

// Parses the header at the start of `bytes`. 0 on success, -1 when the sync word is wrong,
// -7 when bytes is null, -8 when header is null. Fields beyond the input read as 0. Only the
// sync word is tested; the CRC, when present, is neither read nor verified.
int ParseAdtsHeader(const uint8_t* bytes, uint32_t length, AdtsHeader* header);

// S_OK when the sync word, id, layer and profile (Main, Low Complexity, or 2, which some muxers
// write for Low Complexity) are acceptable, else E_UNEXPECTED. The rate, channel configuration and frame length are not judged.
HRESULT CheckAdtsHeader(const AdtsHeader* header);

// The rate in Hz for a sampling-frequency index, 0 for indices 13 and above. Inline: both
// the open walk and the streaming read ask it for every frame.
inline uint32_t SampleRateFromIndex(uint8_t index) {
  // Indices 13 and 14 are reserved; 15 is the escape to an explicit rate, which ADTS cannot
  // carry.
  static constexpr uint32_t kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000,  7350};
  return index < 13 ? kSampleRates[index] : 0;
}
