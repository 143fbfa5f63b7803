// Constants of the AMR narrow-band single-channel storage format: the magic, and the frame
// sizes and bit rates by frame type.
#pragma once

#include <cstdint>

#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

inline constexpr BYTE kAmrMagic[6] = {0x23, 0x21, 0x41, 0x4D, 0x52, 0x0A};  // "#!AMR\n"
inline constexpr uint32_t kAmrMagicBytes = 6;

// Every frame is 160 samples at 8000 Hz, whatever its mode.
inline constexpr REFERENCE_TIME kAmrFrameDuration = 200000;
inline constexpr uint32_t kAmrSampleRate = 8000;

inline constexpr uint32_t kAmrLastSpeechType = 7;
inline constexpr uint32_t kAmrComfortNoiseType = 8;
inline constexpr uint32_t kAmrNoDataType = 15;
// The read unit of a file that holds no speech frame: the largest speech frame.
inline constexpr uint32_t kAmrDefaultUnitSize = 32;

// Frame bytes by frame type, header byte included: the eight speech modes, comfort noise,
// the unused types 9 to 14 and no-data as the header byte alone.
inline constexpr BYTE kAmrFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
inline constexpr DWORD kAmrBitRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};

inline constexpr uint32_t AmrFrameType(BYTE header) { return (header >> 3) & 0x0Fu; }
inline constexpr uint32_t AmrFrameBytes(BYTE header) { return kAmrFrameBytes[AmrFrameType(header)]; }

// A first frame header that makes a file AMR: bits 7, 1 and 0 clear, and a speech,
// comfort-noise or no-data frame type. The quality bit may be either.
inline constexpr bool IsAmrFirstHeader(BYTE header) {
  const uint32_t type = AmrFrameType(header);
  return (header & 0x83u) == 0 && (type <= kAmrComfortNoiseType || type == kAmrNoDataType);
}
