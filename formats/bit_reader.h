// A bit reader over big-endian 32-bit words, most significant bit first, used to take ADTS
// headers apart. It reads from a private copy of its input followed by 12 zero bytes.
#pragma once

#include <cstdint>

// Zero bytes behind the copied input, so that every word load stays inside the copy.
inline constexpr uint32_t kBitReaderPadBytes = 12;
// Inputs up to this length are copied into the reader itself instead of the heap.
inline constexpr uint32_t kBitReaderInlineBytes = 16;

struct BitReader {
  uint32_t currentWord = 0;
  uint32_t nextWord = 0;
  uint32_t bitsLeft = 0;
  uint32_t length = 0;
  uint32_t bytesPassed = 0;
  uint8_t atEnd = 0;
  uint8_t overrun = 0;
  const uint8_t* nextWordPtr = nullptr;
  const uint8_t* data = nullptr;
  // The heap copy of an input longer than kBitReaderInlineBytes; null when the inline storage
  // holds the copy or nothing was copied.
  uint8_t* copy = nullptr;
  uint8_t inlineCopy[kBitReaderInlineBytes + kBitReaderPadBytes] = {};

  BitReader() = default;
  // `data` and `nextWordPtr` may point into the reader itself, so it is never copied.
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;
  ~BitReader();
};

// Prepares `reader` over `length` bytes. With no input (null or empty) both end flags are set
// and every read yields 0; so they are when the copy cannot be allocated.
void BitReaderInit(BitReader* reader, const uint8_t* bytes, uint32_t length);
// The next n bits (1 to 32), without moving; 0 for any other n.
uint32_t BitReaderPeek(const BitReader* reader, uint32_t n);
// Moves past n bits; does nothing once the reader has overrun its input.
void BitReaderSkip(BitReader* reader, uint32_t n);
// Moves to the next byte boundary; returns the bits skipped (0 to 7).
uint32_t BitReaderByteAlign(BitReader* reader);
// The word change used when n bits (at least bitsLeft, at most 32) reach beyond currentWord.
void BitReaderNextWord(BitReader* reader, uint32_t n);
// Frees the heap copy, if any; a reader released so loads no further word. Safe to repeat.
void BitReaderRelease(BitReader* reader);
