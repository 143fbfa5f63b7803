// The bit reader: word loading, peeking, skipping and byte alignment.
#include "formats/bit_reader.h"

#include <cstring>
#include <new>

namespace {

// mask[n] keeps the low n bits.
constexpr uint32_t MakeMask(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

constexpr uint32_t kMask[33] = {
    MakeMask(0),  MakeMask(1),  MakeMask(2),  MakeMask(3),  MakeMask(4),  MakeMask(5),
    MakeMask(6),  MakeMask(7),  MakeMask(8),  MakeMask(9),  MakeMask(10), MakeMask(11),
    MakeMask(12), MakeMask(13), MakeMask(14), MakeMask(15), MakeMask(16), MakeMask(17),
    MakeMask(18), MakeMask(19), MakeMask(20), MakeMask(21), MakeMask(22), MakeMask(23),
    MakeMask(24), MakeMask(25), MakeMask(26), MakeMask(27), MakeMask(28), MakeMask(29),
    MakeMask(30), MakeMask(31), MakeMask(32)};

uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void ClearFields(BitReader* reader) {
  reader->currentWord = 0;
  reader->nextWord = 0;
  reader->bitsLeft = 0;
  reader->length = 0;
  reader->bytesPassed = 0;
  reader->atEnd = 0;
  reader->overrun = 0;
  reader->nextWordPtr = nullptr;
  reader->data = nullptr;
}

}  // namespace

BitReader::~BitReader() { BitReaderRelease(this); }

void BitReaderInit(BitReader* reader, const uint8_t* bytes, uint32_t length) {
  if (reader == nullptr) return;
  BitReaderRelease(reader);
  ClearFields(reader);
  if (length == 0 || bytes == nullptr) {
    reader->atEnd = 1;
    reader->overrun = 1;
    return;
  }
  const size_t copyBytes = size_t{length} + kBitReaderPadBytes;
  uint8_t* storage = reader->inlineCopy;
  if (length > kBitReaderInlineBytes) {
    reader->copy = new (std::nothrow) uint8_t[copyBytes];
    if (reader->copy == nullptr) {
      // Behave as over an empty input: every read yields 0 and nothing is loaded.
      reader->atEnd = 1;
      reader->overrun = 1;
      return;
    }
    storage = reader->copy;
  }
  std::memset(storage, 0, copyBytes);
  std::memcpy(storage, bytes, length);
  reader->length = length;
  reader->currentWord = LoadBigEndian(storage);
  reader->nextWord = LoadBigEndian(storage + 4);
  reader->data = storage;
  reader->nextWordPtr = storage + 8;
  reader->bitsLeft = 32;
}

void BitReaderNextWord(BitReader* reader, uint32_t n) {
  if (reader == nullptr) return;
  reader->currentWord = reader->nextWord;
  if (reader->atEnd) {
    reader->nextWord = 0;
  } else {
    reader->nextWord = LoadBigEndian(reader->nextWordPtr);
    reader->nextWordPtr += 4;
  }
  reader->bitsLeft = reader->bitsLeft + 32 - n;
  reader->bytesPassed += 4;
  if (reader->bytesPassed == reader->length) reader->atEnd = 1;
  if (reader->bytesPassed > reader->length) reader->overrun = 1;
}

uint32_t BitReaderPeek(const BitReader* reader, uint32_t n) {
  if (reader == nullptr || n == 0 || n > 32) return 0;
  if (n <= reader->bitsLeft) return (reader->currentWord >> (reader->bitsLeft - n)) & kMask[n];
  const uint32_t d = n - reader->bitsLeft;
  // With no bit left in currentWord (a reader over no input) all n bits come from nextWord;
  // shifting a 32-bit word by 32 would be undefined.
  if (d == 32) return reader->nextWord;
  return (reader->nextWord >> (32 - d)) | ((reader->currentWord & kMask[reader->bitsLeft]) << d);
}

void BitReaderSkip(BitReader* reader, uint32_t n) {
  if (reader == nullptr) return;
  // Longer skips go word by word, so that the word change never sees more than 32 bits.
  while (n > 32) {
    BitReaderSkip(reader, 32);
    n -= 32;
  }
  if (reader->overrun) return;
  if (n < reader->bitsLeft) {
    reader->bitsLeft -= n;
  } else {
    BitReaderNextWord(reader, n);
  }
}

uint32_t BitReaderByteAlign(BitReader* reader) {
  if (reader == nullptr) return 0;
  const uint32_t taken = (32 - reader->bitsLeft) % 8;
  if (taken == 0) return 0;
  const uint32_t s = 8 - taken;
  if (reader->overrun) return s;
  if (s < reader->bitsLeft) {
    reader->bitsLeft -= s;
  } else {
    BitReaderNextWord(reader, s);
  }
  return s;
}

void BitReaderRelease(BitReader* reader) {
  if (reader == nullptr || reader->copy == nullptr) return;
  delete[] reader->copy;
  reader->copy = nullptr;
  // Nothing may be loaded from the freed copy any more.
  reader->data = nullptr;
  reader->nextWordPtr = nullptr;
  reader->atEnd = 1;
  reader->overrun = 1;
}
