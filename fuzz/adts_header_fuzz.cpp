// Fuzzes ParseAdtsHeader and CheckAdtsHeader: any bytes of any length. Every field must be the
// bits at its place in the header's syntax, reading bytes past the input as zero, and the check
// must accept exactly the headers with the sync word, layer 0 and profile Main, LC or 2 (LC).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/adts_header.h"
#include "fuzz/fuzz_check.h"

namespace {

// Bit `at` onwards, `count` bits, of the input followed by zeros.
uint32_t Bits(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = at; i < at + count; ++i) {
    const uint32_t byte = i / 8;
    const uint32_t bit = byte < bytes.size() ? (bytes[byte] >> (7 - i % 8)) & 1u : 0u;
    value = (value << 1) | bit;
  }
  return value;
}

constexpr uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so that a read past the input shows.
  const std::vector<uint8_t> bytes(data, data + size);
  const uint32_t length = static_cast<uint32_t>(size);
  AdtsHeader header;
  static const uint8_t kNothing = 0;
  const int result = ParseAdtsHeader(bytes.empty() ? &kNothing : bytes.data(), length, &header);

  FUZZ_CHECK(header.syncword == Bits(bytes, 0, 12));
  if (header.syncword != 0xFFF) {
    FUZZ_CHECK(result == kAdtsParseNoSync, "result %d", result);
    FUZZ_CHECK(header.id == 0 && header.layer == 0 && header.protectionAbsent == 0 &&
               header.profile == 0 && header.sampleRate == 0 && header.privateBit == 0 &&
               header.channelConfiguration == 0 && header.originalCopy == 0 && header.home == 0 &&
               header.copyrightIdBit == 0 && header.copyrightIdStart == 0 &&
               header.frameLength == 0 && header.bufferFullness == 0 && header.rawDataBlocks == 0);
    FUZZ_CHECK(CheckAdtsHeader(&header) == E_UNEXPECTED);
    return 0;
  }
  FUZZ_CHECK(result == kAdtsParseOk, "result %d", result);
  FUZZ_CHECK(header.id == Bits(bytes, 12, 1));
  FUZZ_CHECK(header.layer == Bits(bytes, 13, 2));
  FUZZ_CHECK(header.protectionAbsent == Bits(bytes, 15, 1));
  FUZZ_CHECK(header.profile == Bits(bytes, 16, 2));
  FUZZ_CHECK(header.sampleRate == kRates[Bits(bytes, 18, 4)], "rate %u", header.sampleRate);
  FUZZ_CHECK(SampleRateFromIndex(static_cast<uint8_t>(Bits(bytes, 18, 4))) == header.sampleRate);
  FUZZ_CHECK(header.privateBit == Bits(bytes, 22, 1));
  FUZZ_CHECK(header.channelConfiguration == Bits(bytes, 23, 3));
  FUZZ_CHECK(header.originalCopy == Bits(bytes, 26, 1));
  FUZZ_CHECK(header.home == Bits(bytes, 27, 1));
  FUZZ_CHECK(header.copyrightIdBit == Bits(bytes, 28, 1));
  FUZZ_CHECK(header.copyrightIdStart == Bits(bytes, 29, 1));
  FUZZ_CHECK(header.frameLength == Bits(bytes, 30, 13), "length %u", header.frameLength);
  FUZZ_CHECK(header.bufferFullness == Bits(bytes, 43, 11));
  FUZZ_CHECK(header.rawDataBlocks == Bits(bytes, 54, 2));

  const bool acceptable = header.layer == 0 && header.profile <= 2;
  FUZZ_CHECK(CheckAdtsHeader(&header) == (acceptable ? S_OK : E_UNEXPECTED));
  return 0;
}
