// The ADTS header parse and check, the sampling-frequency table and the frame facts taken
// straight from header bytes.
#include "formats/adts_header.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "formats/adts_frame.h"

namespace {

constexpr uint8_t kHeader[8] = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC, 0x00};

std::vector<uint8_t> WithByte(size_t index, uint8_t value) {
  std::vector<uint8_t> bytes(kHeader, kHeader + 8);
  bytes[index] = value;
  return bytes;
}

TEST(AdtsHeader, ParsesEveryFieldOfALowComplexityStereoHeader) {
  AdtsHeader h{};
  ASSERT_EQ(ParseAdtsHeader(kHeader, 8, &h), 0);
  EXPECT_EQ(h.syncword, 0xFFF);
  EXPECT_EQ(h.id, 0);
  EXPECT_EQ(h.layer, 0);
  EXPECT_EQ(h.protectionAbsent, 1);
  EXPECT_EQ(h.profile, 1);
  EXPECT_EQ(h.sampleRate, 44100u);
  EXPECT_EQ(h.privateBit, 0);
  EXPECT_EQ(h.channelConfiguration, 2);
  EXPECT_EQ(h.originalCopy, 0);
  EXPECT_EQ(h.home, 0);
  EXPECT_EQ(h.copyrightIdBit, 0);
  EXPECT_EQ(h.copyrightIdStart, 0);
  EXPECT_EQ(h.frameLength, 371);
  EXPECT_EQ(h.bufferFullness, 2047);
  EXPECT_EQ(h.rawDataBlocks, 0);
  EXPECT_EQ(CheckAdtsHeader(&h), S_OK);
}

TEST(AdtsHeader, EveryOneBitFieldLandsWhereTheSyntaxPutsIt) {
  // id 1, protection absent 0, private 1, channel 7, original 1, home 1, both copyright
  // bits 1, length 8191, fullness 0, four raw data blocks.
  const uint8_t bytes[8] = {0xFF, 0xF8, 0x53, 0xFF, 0xFF, 0xE0, 0x03, 0x00};
  AdtsHeader h{};
  ASSERT_EQ(ParseAdtsHeader(bytes, 8, &h), 0);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.protectionAbsent, 0);
  EXPECT_EQ(h.privateBit, 1);
  EXPECT_EQ(h.channelConfiguration, 7);
  EXPECT_EQ(h.originalCopy, 1);
  EXPECT_EQ(h.home, 1);
  EXPECT_EQ(h.copyrightIdBit, 1);
  EXPECT_EQ(h.copyrightIdStart, 1);
  EXPECT_EQ(h.frameLength, 8191);
  EXPECT_EQ(h.bufferFullness, 0);
  EXPECT_EQ(h.rawDataBlocks, 3);
  EXPECT_EQ(CheckAdtsHeader(&h), S_OK);  // id 1 (MPEG-2) is acceptable
}

TEST(AdtsHeader, WrongSyncWordGivesMinusOneAndKeepsOnlyTheTwelveBitsRead) {
  const std::vector<uint8_t> bytes = WithByte(0, 0xFE);
  AdtsHeader h{};
  h.sampleRate = 1234;
  EXPECT_EQ(ParseAdtsHeader(bytes.data(), 8, &h), -1);
  EXPECT_EQ(h.syncword, 0xFEF);
  EXPECT_EQ(h.sampleRate, 0u);
  EXPECT_EQ(h.frameLength, 0);
  EXPECT_EQ(CheckAdtsHeader(&h), E_UNEXPECTED);
}

TEST(AdtsHeader, NullArgumentsAndEmptyInput) {
  AdtsHeader h{};
  EXPECT_EQ(ParseAdtsHeader(nullptr, 8, &h), -7);
  EXPECT_EQ(ParseAdtsHeader(kHeader, 8, nullptr), -8);
  EXPECT_EQ(ParseAdtsHeader(nullptr, 8, nullptr), -7);
  EXPECT_EQ(ParseAdtsHeader(kHeader, 0, &h), -1);
  EXPECT_EQ(h.syncword, 0);
  EXPECT_EQ(CheckAdtsHeader(nullptr), E_POINTER);
}

TEST(AdtsHeader, CheckJudgesSyncIdLayerAndProfileOnly) {
  struct Case {
    size_t index;
    uint8_t value;
    uint32_t sampleRate;
    HRESULT check;
    const char* what;
  };
  const Case cases[] = {
      {2, 0x74, 0, S_OK, "sampling index 13: rate 0, still passes"},
      {2, 0x7C, 0, S_OK, "sampling index 15"},
      {2, 0x10, 44100, S_OK, "profile 0 (Main)"},
      {2, 0x90, 44100, E_UNEXPECTED, "profile 2"},
      {2, 0xD0, 44100, E_UNEXPECTED, "profile 3"},
      {1, 0xF3, 44100, E_UNEXPECTED, "layer 1"},
      {1, 0xF7, 44100, E_UNEXPECTED, "layer 3"},
      {1, 0xF0, 44100, S_OK, "protection present"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = WithByte(c.index, c.value);
    AdtsHeader h{};
    ASSERT_EQ(ParseAdtsHeader(bytes.data(), 8, &h), 0) << c.what;
    EXPECT_EQ(h.sampleRate, c.sampleRate) << c.what;
    EXPECT_EQ(CheckAdtsHeader(&h), c.check) << c.what;
  }
}

TEST(AdtsHeader, FieldsPastTheInputReadAsZero) {
  // Top bits of the length sit in byte 3; with only 4 bytes given, the rest of the length
  // comes from the zero bytes behind the input and later fields read as 0.
  const uint8_t bytes[8] = {0xFF, 0xF1, 0x50, 0x83, 0x2E, 0x7F, 0xFF, 0x00};
  AdtsHeader whole{};
  ASSERT_EQ(ParseAdtsHeader(bytes, 8, &whole), 0);
  EXPECT_EQ(whole.frameLength, (3 << 11) | 371);
  EXPECT_EQ(whole.rawDataBlocks, 3);
  AdtsHeader four{};
  ASSERT_EQ(ParseAdtsHeader(bytes, 4, &four), 0);
  EXPECT_EQ(four.channelConfiguration, 2);
  EXPECT_EQ(four.frameLength, 3 << 11);
  EXPECT_EQ(four.bufferFullness, 0);
  EXPECT_EQ(four.rawDataBlocks, 0);
  AdtsHeader two{};
  EXPECT_EQ(ParseAdtsHeader(bytes, 2, &two), 0);
  EXPECT_EQ(two.sampleRate, 96000u);  // index 0 from the zero bytes
  EXPECT_EQ(two.frameLength, 0);
}

TEST(AdtsHeader, ParseTouchesOnlyTheHeaderBytesOfALargeBuffer) {
  // A read buffer of 8192 bytes is parsed as well as its first 8; and a 7-byte allocation
  // (the header alone) is parsed without reading past it, which AddressSanitizer would show.
  std::vector<uint8_t> large(8192, 0xAB);
  std::copy(kHeader, kHeader + 8, large.begin());
  AdtsHeader fromLarge{};
  ASSERT_EQ(ParseAdtsHeader(large.data(), 8192, &fromLarge), 0);
  auto exact = std::make_unique<uint8_t[]>(7);
  std::copy(kHeader, kHeader + 7, exact.get());
  AdtsHeader fromExact{};
  ASSERT_EQ(ParseAdtsHeader(exact.get(), 7, &fromExact), 0);
  for (const AdtsHeader* h : {&fromLarge, &fromExact}) {
    EXPECT_EQ(h->frameLength, 371);
    EXPECT_EQ(h->bufferFullness, 2047);
    EXPECT_EQ(h->channelConfiguration, 2);
  }
}

TEST(AdtsHeader, SampleRateTable) {
  const uint32_t expected[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  0,     0,     0,     0};
  for (uint8_t index = 0; index < 16; ++index) {
    EXPECT_EQ(SampleRateFromIndex(index), expected[index]) << int{index};
  }
  EXPECT_EQ(SampleRateFromIndex(255), 0u);
}

TEST(AdtsFrame, FactsFromHeaderBytes) {
  EXPECT_EQ(AdtsFrameLength(kHeader), 371u);
  EXPECT_EQ(AdtsBlockCount(kHeader), 1u);
  EXPECT_EQ(AdtsSamplingIndex(kHeader), 4u);
  EXPECT_EQ(AdtsHeaderLength(kHeader), 7u);
  EXPECT_TRUE(IsAdtsFrameStart(kHeader));
  EXPECT_EQ(AdtsBlockCount(WithByte(6, 0xFF).data()), 4u);

  struct Case {
    std::vector<uint8_t> bytes;
    bool frameStart;
    const char* what;
  };
  const Case cases[] = {
      {WithByte(0, 0xFE), false, "no sync"},
      {WithByte(1, 0xE1), false, "eleven sync bits"},
      {WithByte(1, 0xF3), false, "layer 1"},
      {WithByte(2, 0x70), false, "sampling index 12"},
      {WithByte(2, 0x7C), false, "sampling index 15"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xE0, 0xFC}, true, "length 7: the header alone"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xC0, 0xFC}, false, "length 6: shorter than the header"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x00, 0xFC}, false, "length 0"},
      {{0xFF, 0xF0, 0x50, 0x80, 0x01, 0x00, 0xFC}, false, "length 8 with a CRC (9-byte header)"},
      {{0xFF, 0xF0, 0x50, 0x80, 0x01, 0x20, 0xFC}, true, "length 9 with a CRC"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAdtsFrameStart(c.bytes.data()), c.frameStart) << c.what;
}

TEST(AdtsFrame, DurationOfBlocksAtARate) {
  EXPECT_EQ(AdtsFrameDuration(1, 44100), 232199);
  EXPECT_EQ(AdtsFrameDuration(1, 48000), 213333);
  EXPECT_EQ(AdtsFrameDuration(1, 8000), 1280000);
  EXPECT_EQ(AdtsFrameDuration(4, 44100), 928798);
  EXPECT_EQ(AdtsFrameDuration(1, 0), 0);
}

}  // namespace
