// Constants of the two AMR single-channel storage formats, narrow-band ("#!AMR\n") and
// wideband ("#!AMR-WB\n"): the magic, and the frame sizes and bit rates by frame type. One
// reader serves both; these tables are all that tells them apart.
#pragma once

#include <cstdint>

#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

// Every frame of either format is 20 ms: 160 samples at 8000 Hz, or 320 at 16000 Hz.
inline constexpr REFERENCE_TIME kAmrFrameDuration = 200000;
inline constexpr uint32_t kAmrNoDataType = 15;
inline constexpr uint32_t kAmrMaxMagicBytes = 9;

struct AmrFormat {
  BYTE magic[kAmrMaxMagicBytes];
  ULONG magicBytes;  // also the file offset of the first frame
  // Frame types 0 to lastSpeechType are speech modes; comfortNoiseType follows them.
  uint32_t lastSpeechType;
  uint32_t comfortNoiseType;
  // Frame bytes by frame type, header byte included: the speech modes, comfort noise, the
  // unused types and no-data as the header byte alone.
  BYTE frameBytes[16];
  // By speech mode; the entries past lastSpeechType are unused.
  DWORD bitRates[9];
  // The read unit of a file that holds no speech frame: the largest speech frame.
  USHORT largestFrame;
  DWORD sampleRate;
};

inline constexpr AmrFormat kAmrNarrowband = {
    .magic = {0x23, 0x21, 0x41, 0x4D, 0x52, 0x0A},  // "#!AMR\n"
    .magicBytes = 6,
    .lastSpeechType = 7,
    .comfortNoiseType = 8,
    .frameBytes = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1},
    .bitRates = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 0},
    .largestFrame = 32,
    .sampleRate = 8000,
};

inline constexpr AmrFormat kAmrWideband = {
    .magic = {0x23, 0x21, 0x41, 0x4D, 0x52, 0x2D, 0x57, 0x42, 0x0A},  // "#!AMR-WB\n"
    .magicBytes = 9,
    .lastSpeechType = 8,
    .comfortNoiseType = 9,
    .frameBytes = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1},
    .bitRates = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850},
    .largestFrame = 61,
    .sampleRate = 16000,
};

inline constexpr uint32_t AmrFrameType(BYTE header) { return (header >> 3) & 0x0Fu; }

inline constexpr uint32_t AmrFrameBytes(const AmrFormat& format, BYTE header) {
  return format.frameBytes[AmrFrameType(header)];
}

inline constexpr bool IsAmrSpeechType(const AmrFormat& format, uint32_t type) {
  return type <= format.lastSpeechType;
}

// A first frame header that makes a file AMR: bits 7, 1 and 0 clear, and a speech,
// comfort-noise or no-data frame type. The quality bit may be either.
inline constexpr bool IsAmrFirstHeader(const AmrFormat& format, BYTE header) {
  const uint32_t type = AmrFrameType(header);
  return (header & 0x83u) == 0 && (type <= format.comfortNoiseType || type == kAmrNoDataType);
}
