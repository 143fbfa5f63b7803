// Fuzzes the bit reader: the first bytes of an input are a program of peeks, skips, byte
// alignments, re-initialisations and releases, the rest the data read. Until the reader has
// overrun its input, every peek must give the bits at the reading position of the data
// followed by zeros; after that nothing may touch memory outside the reader's copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/bit_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

// `count` bits (1 to 32) at bit `at` of the data followed by zeros.
uint32_t Bits(const std::vector<uint8_t>& bytes, uint64_t at, uint32_t count) {
  uint32_t value = 0;
  for (uint64_t i = at; i < at + count; ++i) {
    const uint64_t byte = i / 8;
    const uint32_t bit = byte < bytes.size() ? (bytes[byte] >> (7 - i % 8)) & 1u : 0u;
    value = (value << 1) | bit;
  }
  return value;
}

struct Model {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;  // in bits
  bool exact = true;      // the reader has neither overrun nor been released
};

void Start(BitReader& reader, Model& model, const std::vector<uint8_t>& data) {
  model.bytes = data;
  model.position = 0;
  model.exact = !data.empty();
  // An exact-size heap buffer, so that a read of the input past its end shows.
  std::unique_ptr<uint8_t[]> input(new uint8_t[data.size() + 1]);
  for (size_t i = 0; i < data.size(); ++i) input[i] = data[i];
  BitReaderInit(&reader, data.empty() ? nullptr : input.get(), static_cast<uint32_t>(data.size()));
  if (data.empty()) FUZZ_CHECK(reader.atEnd && reader.overrun);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Byte 0: program length (up to 63 steps of two bytes); then the program; then the data.
  const size_t steps = data[0] & 63u;
  const size_t programBytes = 1 + 2 * steps;
  if (size < programBytes) return 0;
  const std::vector<uint8_t> input(data + programBytes, data + size);

  BitReader reader;
  Model model;
  Start(reader, model, input);
  for (size_t s = 0; s < steps; ++s) {
    const uint8_t op = data[1 + 2 * s];
    const uint32_t n = data[2 + 2 * s] % 40u;  // also outside 1..32
    if (model.exact && reader.overrun) model.exact = false;
    switch (op % 6) {
      case 0:
      case 1: {
        const uint32_t value = BitReaderPeek(&reader, n);
        if (n == 0 || n > 32) {
          FUZZ_CHECK(value == 0, "peek of %u bits gave %u", n, value);
        } else if (model.exact) {
          const uint32_t expected = Bits(model.bytes, model.position, n);
          FUZZ_CHECK(value == expected, "peek %u at bit %llu: %08x, expected %08x", n,
                     static_cast<unsigned long long>(model.position), value, expected);
        }
        break;
      }
      case 2:
        BitReaderSkip(&reader, n);
        if (model.exact) model.position += n;
        break;
      case 3: {
        const uint32_t skipped = BitReaderByteAlign(&reader);
        FUZZ_CHECK(skipped < 8);
        if (model.exact) {
          FUZZ_CHECK(skipped == (8 - model.position % 8) % 8, "aligned by %u at bit %llu", skipped,
                     static_cast<unsigned long long>(model.position));
          model.position += skipped;
        }
        break;
      }
      case 4: {
        // Starts again over a piece of the data (possibly empty, possibly longer than the
        // inline storage).
        const size_t take = input.empty() ? 0 : n % (input.size() + 1);
        Start(reader, model, std::vector<uint8_t>(input.begin(), input.begin() + take));
        break;
      }
      case 5:
        BitReaderRelease(&reader);
        FUZZ_CHECK(reader.copy == nullptr);
        // Only a heap copy is given back; the reader then reads nothing more.
        if (model.bytes.size() > kBitReaderInlineBytes) model.exact = false;
        break;
    }
  }
  return 0;
}
