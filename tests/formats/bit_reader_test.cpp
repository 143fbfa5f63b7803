// The bit reader: word loading, peeks and skips across words, alignment, the end flags.
#include "formats/bit_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(BitReader, InitLoadsTheFirstTwoWordsBigEndian) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  BitReader reader;
  BitReaderInit(&reader, bytes, sizeof bytes);
  EXPECT_EQ(reader.currentWord, 0x12345678u);
  EXPECT_EQ(reader.nextWord, 0x9ABCDEF0u);
  EXPECT_EQ(reader.bitsLeft, 32u);
  EXPECT_EQ(reader.length, 9u);
  EXPECT_EQ(reader.bytesPassed, 0u);
  EXPECT_EQ(reader.atEnd, 0);
  EXPECT_EQ(reader.overrun, 0);
  EXPECT_EQ(reader.nextWordPtr, reader.data + 8);
  EXPECT_EQ(BitReaderPeek(&reader, 32), 0x12345678u);
  EXPECT_EQ(BitReaderPeek(&reader, 4), 0x1u);
  // The copy is the reader's own: changing the input afterwards changes nothing.
  std::vector<uint8_t> input(bytes, bytes + sizeof bytes);
  BitReaderInit(&reader, input.data(), static_cast<uint32_t>(input.size()));
  input[0] = 0;
  EXPECT_EQ(BitReaderPeek(&reader, 8), 0x12u);
}

TEST(BitReader, EmptyOrMissingInputSetsBothFlagsAndReadsZero) {
  const uint8_t byte = 0xFF;
  struct Case {
    const uint8_t* bytes;
    uint32_t length;
  };
  for (const Case& c : {Case{&byte, 0}, Case{nullptr, 4}}) {
    BitReader reader;
    BitReaderInit(&reader, c.bytes, c.length);
    EXPECT_EQ(reader.atEnd, 1);
    EXPECT_EQ(reader.overrun, 1);
    EXPECT_EQ(BitReaderPeek(&reader, 12), 0u);
    BitReaderSkip(&reader, 12);
    EXPECT_EQ(reader.bytesPassed, 0u);
    EXPECT_EQ(reader.data, nullptr);
  }
  BitReaderInit(nullptr, &byte, 1);  // a null reader is ignored
}

TEST(BitReader, PeekAcrossWordsTakesTheLowBitsOfCurrentThenTheTopOfNext) {
  // Current word ends in 10101 (5 bits), the next word starts with 1100001 (7 bits).
  const uint8_t bytes[] = {0xAA, 0xAA, 0xAA, 0xB5, 0xC3, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  BitReader reader;
  BitReaderInit(&reader, bytes, sizeof bytes);
  BitReaderSkip(&reader, 27);
  ASSERT_EQ(reader.bitsLeft, 5u);
  EXPECT_EQ(BitReaderPeek(&reader, 12), (0x15u << 7) | 0x61u);
  EXPECT_EQ(reader.bitsLeft, 5u);  // a peek does not move
  EXPECT_EQ(BitReaderPeek(&reader, 5), 0x15u);

  BitReaderSkip(&reader, 12);  // a skip across the word boundary
  EXPECT_EQ(reader.bitsLeft, 25u);
  EXPECT_EQ(reader.bytesPassed, 4u);
  EXPECT_EQ(reader.currentWord, 0xC3FFFFFFu);
  EXPECT_EQ(reader.nextWord, 0u);
  EXPECT_EQ(BitReaderPeek(&reader, 25), 0x1FFFFFFu);
}

TEST(BitReader, ByteAlignSkipsToTheNextByteBoundary) {
  const uint8_t bytes[] = {0xF0, 0x0F, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00};
  BitReader reader;
  BitReaderInit(&reader, bytes, sizeof bytes);
  EXPECT_EQ(BitReaderByteAlign(&reader), 0u);
  BitReaderSkip(&reader, 3);
  EXPECT_EQ(BitReaderByteAlign(&reader), 5u);
  EXPECT_EQ(reader.bitsLeft, 24u);
  EXPECT_EQ(BitReaderPeek(&reader, 8), 0x0Fu);
  // Alignment that crosses into the next word goes through the word change.
  BitReaderSkip(&reader, 20);
  EXPECT_EQ(reader.bitsLeft, 4u);
  EXPECT_EQ(BitReaderByteAlign(&reader), 4u);
  EXPECT_EQ(reader.bitsLeft, 32u);
  EXPECT_EQ(reader.bytesPassed, 4u);
  EXPECT_EQ(BitReaderPeek(&reader, 8), 0x80u);
}

TEST(BitReader, EndFlagsFollowTheBytesPassed) {
  // Exactly one word: passing it sets atEnd, and no word is loaded after that.
  const uint8_t four[] = {1, 2, 3, 4};
  BitReader reader;
  BitReaderInit(&reader, four, 4);
  BitReaderSkip(&reader, 32);
  EXPECT_EQ(reader.atEnd, 1);
  EXPECT_EQ(reader.overrun, 0);
  EXPECT_EQ(reader.currentWord, 0u);
  BitReaderSkip(&reader, 32);
  EXPECT_EQ(reader.overrun, 1);
  EXPECT_EQ(reader.nextWord, 0u);

  // Less than a word: passing it overruns; skips and alignment stop moving.
  const uint8_t three[] = {0xFF, 0xFF, 0xFF};
  BitReaderInit(&reader, three, 3);
  EXPECT_EQ(BitReaderPeek(&reader, 32), 0xFFFFFF00u);  // the zero bytes behind the input
  BitReaderSkip(&reader, 30);
  BitReaderSkip(&reader, 5);
  EXPECT_EQ(reader.overrun, 1);
  const uint32_t bitsLeft = reader.bitsLeft;
  const uint32_t passed = reader.bytesPassed;
  BitReaderSkip(&reader, 7);
  EXPECT_EQ(BitReaderByteAlign(&reader), 5u);  // reports the bits but does not move
  EXPECT_EQ(reader.bitsLeft, bitsLeft);
  EXPECT_EQ(reader.bytesPassed, passed);
}

TEST(BitReader, LongInputIsCopiedToTheHeapAndReleased) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  BitReader reader;
  BitReaderInit(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_NE(reader.copy, nullptr);
  EXPECT_EQ(reader.data, reader.copy);
  for (int word = 0; word < 25; ++word) BitReaderSkip(&reader, 32);
  EXPECT_EQ(reader.atEnd, 1);
  EXPECT_EQ(reader.overrun, 0);
  BitReaderRelease(&reader);
  EXPECT_EQ(reader.copy, nullptr);
  BitReaderRelease(&reader);  // a second release is harmless
  BitReaderNextWord(&reader, 32);  // and a released reader loads nothing
  EXPECT_EQ(reader.nextWord, 0u);
}

TEST(BitReader, PeekOutsideOneToThirtyTwoBitsIsZero) {
  const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  BitReader reader;
  BitReaderInit(&reader, bytes, sizeof bytes);
  EXPECT_EQ(BitReaderPeek(&reader, 0), 0u);
  EXPECT_EQ(BitReaderPeek(&reader, 33), 0u);
  EXPECT_EQ(BitReaderPeek(&reader, 1), 1u);
}

// Found by fuzzing: with no input there is no bit left in the current word, and a peek of a
// whole word then shifted a 32-bit value by 32.
TEST(BitReader, AReaderOverNoInputPeeksEveryWidthAsZero) {
  for (uint32_t n : {1u, 12u, 31u, 32u}) {
    BitReader reader;
    BitReaderInit(&reader, nullptr, 0);
    BitReaderByteAlign(&reader);
    EXPECT_EQ(BitReaderPeek(&reader, n), 0u) << n << " bits";
  }
}

}  // namespace
