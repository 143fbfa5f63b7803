// ADTS frame facts taken straight from the header bytes, without the bit reader: what the
// open walk, the read loop and the seek use to step from frame to frame.
#pragma once

#include <cstdint>

#include "formats/adts_header.h"

inline constexpr uint32_t kAdtsHeaderBytes = 7;
inline constexpr uint32_t kAdtsHeaderWithCrcBytes = 9;
// Samples one raw data block decodes to.
inline constexpr uint32_t kAacSamplesPerBlock = 1024;

// The 12 set bits that start every frame (bytes b0 and b1).
inline bool HasAdtsSync(const BYTE* b) { return b[0] == 0xFF && (b[1] & 0xF0) == 0xF0; }

// The 13-bit frame length of the header at b (bytes b3 to b5), header included.
inline uint32_t AdtsFrameLength(const BYTE* b) {
  return (uint32_t{b[3] & 3u} << 11) | (uint32_t{b[4]} << 3) | (uint32_t{b[5]} >> 5);
}

// Raw data blocks in the frame (byte b6).
inline uint32_t AdtsBlockCount(const BYTE* b) { return (b[6] & 3u) + 1; }

inline uint32_t AdtsSamplingIndex(const BYTE* b) { return (b[2] >> 2) & 0x0Fu; }

// The PCM samples the frame decodes to: 1024 per raw data block.
inline uint32_t AdtsSampleCount(const BYTE* b) { return AdtsBlockCount(b) * kAacSamplesPerBlock; }

// The frame's sampling rate in Hz; 0 for the reserved and escape indices.
inline uint32_t AdtsSampleRate(const BYTE* b) {
  return SampleRateFromIndex(static_cast<uint8_t>(AdtsSamplingIndex(b)));
}

inline uint32_t AdtsHeaderLength(const BYTE* b) {
  return (b[1] & 1u) ? kAdtsHeaderBytes : kAdtsHeaderWithCrcBytes;
}

// Whether the 7 bytes at b can start a frame of the stream: the sync pattern, layer 0, a
// sampling rate the table knows (a rate of 0 would leave the frame without a duration) and a
// length that at least covers the header itself (a shorter one would never move the reader on).
inline bool IsAdtsFrameStart(const BYTE* b) {
  return HasAdtsSync(b) && ((b[1] >> 1) & 3u) == 0 && AdtsSampleRate(b) != 0 &&
         AdtsFrameLength(b) >= AdtsHeaderLength(b);
}
