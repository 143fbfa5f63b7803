// The ADTS header parse and check, the sampling-frequency table, the frame facts taken
// straight from header bytes and the sample clock that times frames.
#include "formats/adts_header.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "formats/adts_frame.h"
#include "formats/sample_clock.h"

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
      {2, 0x90, 44100, S_OK, "profile 2 (written for Low Complexity)"},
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
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};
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
      {WithByte(2, 0x70), true, "sampling index 12 (7350 Hz)"},
      {WithByte(2, 0x74), false, "sampling index 13 (reserved)"},
      {WithByte(2, 0x78), false, "sampling index 14 (reserved)"},
      {WithByte(2, 0x7C), false, "sampling index 15 (escape)"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xE0, 0xFC}, true, "length 7: the header alone"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0xC0, 0xFC}, false, "length 6: shorter than the header"},
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x00, 0xFC}, false, "length 0"},
      {{0xFF, 0xF0, 0x50, 0x80, 0x01, 0x00, 0xFC}, false, "length 8 with a CRC (9-byte header)"},
      {{0xFF, 0xF0, 0x50, 0x80, 0x01, 0x20, 0xFC}, true, "length 9 with a CRC"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAdtsFrameStart(c.bytes.data()), c.frameStart) << c.what;
}

TEST(AdtsFrame, SamplesAndRateFromHeaderBytes) {
  EXPECT_EQ(AdtsSampleCount(kHeader), 1024u);
  EXPECT_EQ(AdtsSampleCount(WithByte(6, 0xFF).data()), 4096u);
  EXPECT_EQ(AdtsSampleRate(kHeader), 44100u);
  EXPECT_EQ(AdtsSampleRate(WithByte(2, 0x70).data()), 7350u);
  EXPECT_EQ(AdtsSampleRate(WithByte(2, 0x74).data()), 0u);
}

TEST(SampleClock, SpanOfSamplesAtARate) {
  EXPECT_EQ(SampleClock::Span(1024, 44100), 232199);
  EXPECT_EQ(SampleClock::Span(1024, 48000), 213333);
  EXPECT_EQ(SampleClock::Span(1024, 8000), 1280000);
  EXPECT_EQ(SampleClock::Span(4096, 44100), 928798);
  EXPECT_EQ(SampleClock::Span(1024, 7350), 1393197);
  EXPECT_EQ(SampleClock::Span(1024, 0), 0);
  // Exact where samples × 10^7 leaves 64 bits: 2^62 samples at 96000 Hz.
  EXPECT_EQ(SampleClock::Span(uint64_t{1} << 62, 96000),
            static_cast<REFERENCE_TIME>((uint64_t{1} << 62) / 96000 * 10000000 +
                                        (uint64_t{1} << 62) % 96000 * 10000000 / 96000));
}

TEST(SampleClock, FramesStartAtTheSamplesBeforeThemSoNothingDrifts) {
  // Ten hours of one-block frames at 44100 Hz: each frame starts at the samples before it
  // over the rate, rounded down once; cutting each frame to whole units instead would end
  // the stream 85 ms early.
  SampleClock clock;
  const uint64_t frames = 10ull * 3600 * 44100 / 1024;
  REFERENCE_TIME start = -1;
  REFERENCE_TIME stop = 0;
  REFERENCE_TIME lastStop = 0;
  for (uint64_t i = 0; i < frames; ++i) {
    clock.Advance(1024, 44100, &start, &stop);
    if (start != lastStop || start != static_cast<REFERENCE_TIME>(i * 1024 * 10000000 / 44100)) {
      FAIL() << "frame " << i << " starts at " << start;
    }
    lastStop = stop;
  }
  EXPECT_EQ(stop, static_cast<REFERENCE_TIME>(frames * 1024 * 10000000 / 44100));
  EXPECT_EQ(clock.Now(), stop);
  EXPECT_GT(stop - static_cast<REFERENCE_TIME>(frames) * 232199, 840000);
}

TEST(SampleClock, FramesOfMixedLengthsStopWhereTheRunsSamplesSoFarDo) {
  // Within a run every stop is the span of all the run's samples so far, however the frames'
  // lengths change: the lengths repeat and change in a fixed pattern, at rates whose spans
  // leave remainders (and at 0 Hz, which has no span).
  const uint32_t lengths[] = {1024, 1024, 2048, 4096, 1024, 3072, 3072, 1024, 4096, 4096};
  for (const uint32_t rate : {7350u, 8000u, 22050u, 44100u, 48000u, 64000u, 88200u, 96000u, 0u}) {
    SampleClock clock;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    uint64_t samples = 0;
    for (int i = 0; i < 20000; ++i) {
      const uint32_t length = lengths[(i * 7 + i / 10) % 10];
      clock.Advance(length, rate, &start, &stop);
      if (start != SampleClock::Span(samples, rate)) FAIL() << rate << " Hz, frame " << i;
      samples += length;
      if (stop != SampleClock::Span(samples, rate)) FAIL() << rate << " Hz, frame " << i;
    }
    EXPECT_EQ(clock.Now(), SampleClock::Span(samples, rate)) << rate << " Hz";
  }
}

TEST(SampleClock, ARunAtAnotherRateStartsWhereTheLastOneStopped) {
  SampleClock clock;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  struct Step {
    uint32_t samples;
    uint32_t rate;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
  };
  const Step steps[] = {
      {1024, 48000, 0, 213333},
      {1024, 48000, 213333, 426666},
      {2048, 48000, 426666, 853333},    // 4096 samples at 48000 Hz from the run's start
      {1024, 44100, 853333, 1085532},   // a new run from 853333
      {1024, 44100, 1085532, 1317732},  // 2048 samples at 44100 Hz after 853333
      {1024, 48000, 1317732, 1531065},
  };
  for (const Step& step : steps) {
    clock.Advance(step.samples, step.rate, &start, &stop);
    EXPECT_EQ(start, step.start);
    EXPECT_EQ(stop, step.stop);
  }
  clock.Reset();
  EXPECT_EQ(clock.Now(), 0);
  clock.Advance(1024, 44100, &start, &stop);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(stop, 232199);
}

}  // namespace
