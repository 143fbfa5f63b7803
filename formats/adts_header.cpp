// The ADTS header parse, read field by field in the order of the header's syntax table.
#include "formats/adts_header.h"

#include <algorithm>

#include "formats/bit_reader.h"

namespace {

// The 56 header bits are taken from the two words loaded at start and the one word loaded
// after the first 32 bits: never beyond byte 11. A reader over the first 12 bytes therefore
// yields the same fields and the same end-of-input behaviour as one over the whole input
// (the end flags can only arise for inputs of at most 4 bytes), and it fits the reader's
// inline storage: no allocation, and no copy of a whole read buffer for every frame.
constexpr uint32_t kParseBytes = 12;

class FieldReader {
 public:
  FieldReader(const uint8_t* bytes, uint32_t length) {
    BitReaderInit(&reader_, bytes, std::min(length, kParseBytes));
    BitReaderByteAlign(&reader_);
  }
  ~FieldReader() { BitReaderRelease(&reader_); }
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;

  // A field that starts at or past the end of the input reads as 0.
  uint32_t Read(uint32_t bits) {
    if (reader_.atEnd) return 0;
    const uint32_t value = BitReaderPeek(&reader_, bits);
    BitReaderSkip(&reader_, bits);
    return value;
  }

 private:
  BitReader reader_;
};

}  // namespace

int ParseAdtsHeader(const uint8_t* bytes, uint32_t length, AdtsHeader* header) {
  if (bytes == nullptr) return kAdtsParseNullBytes;
  if (header == nullptr) return kAdtsParseNullHeader;
  *header = AdtsHeader{};
  FieldReader in(bytes, length);

  header->syncword = static_cast<uint16_t>(in.Read(12));
  if (header->syncword != 0xFFF) return kAdtsParseNoSync;
  header->id = static_cast<uint8_t>(in.Read(1));
  header->layer = static_cast<uint8_t>(in.Read(2));
  header->protectionAbsent = static_cast<uint8_t>(in.Read(1));
  header->profile = static_cast<uint8_t>(in.Read(2));
  header->sampleRate = SampleRateFromIndex(static_cast<uint8_t>(in.Read(4)));
  header->privateBit = static_cast<uint8_t>(in.Read(1));
  header->channelConfiguration = static_cast<uint8_t>(in.Read(3));
  header->originalCopy = static_cast<uint8_t>(in.Read(1));
  header->home = static_cast<uint8_t>(in.Read(1));
  header->copyrightIdBit = static_cast<uint8_t>(in.Read(1));
  header->copyrightIdStart = static_cast<uint8_t>(in.Read(1));
  header->frameLength = static_cast<uint16_t>(in.Read(13));
  header->bufferFullness = static_cast<uint16_t>(in.Read(11));
  header->rawDataBlocks = static_cast<uint8_t>(in.Read(2));
  return kAdtsParseOk;
}

HRESULT CheckAdtsHeader(const AdtsHeader* header) {
  if (header == nullptr) return E_POINTER;
  if (header->syncword != 0xFFF) return E_UNEXPECTED;
  if (header->id > 1) return E_UNEXPECTED;
  if (header->layer != 0) return E_UNEXPECTED;
  // Profile 2 stands for Low Complexity: some muxers write it so, and players read it so.
  if (header->profile > 2) return E_UNEXPECTED;
  return S_OK;
}
