// Reading and rewriting a program config element.
#include "formats/aac_program_config.h"

#include "formats/adts_frame.h"
#include "formats/bit_reader.h"

namespace {

constexpr uint32_t kProgramConfigElement = 5;  // id_syn_ele of a PCE

class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<BYTE>(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  void Align() { used_ = static_cast<uint32_t>(bytes_.size()) * 8; }
  std::vector<BYTE> Take() { return std::move(bytes_); }

 private:
  std::vector<BYTE> bytes_;
  uint32_t used_ = 0;
};

// Copies fields from the reader to the writer, one syntax element at a time.
class FieldCopier {
 public:
  FieldCopier(BitReader& reader, BitWriter& writer) : reader_(reader), writer_(writer) {}
  uint32_t Copy(uint32_t bits) {
    const uint32_t value = BitReaderPeek(&reader_, bits);
    BitReaderSkip(&reader_, bits);
    writer_.Put(value, bits);
    read_ += bits;
    return value;
  }
  void Skip(uint32_t bits) { read_ += bits; }
  // Bits taken from the reader so far.
  uint64_t Read() const { return read_; }

 private:
  uint64_t read_ = 0;
  BitReader& reader_;
  BitWriter& writer_;
};

}  // namespace

bool ReadProgramConfig(const BYTE* frame, DWORD length, ProgramConfig* config) {
  if (length < kAdtsHeaderBytes) return false;
  // The header, its CRC and, in a frame of several blocks with a CRC, the block positions.
  const uint32_t blocks = AdtsBlockCount(frame);
  const bool crc = (frame[1] & 1u) == 0;
  const uint32_t headerBytes = kAdtsHeaderBytes + (crc ? 2 * (blocks - 1) + 2 : 0);
  if (length <= headerBytes) return false;

  BitReader reader;
  BitReaderInit(&reader, frame + headerBytes, length - headerBytes);
  if (BitReaderPeek(&reader, 3) != kProgramConfigElement) return false;
  BitReaderSkip(&reader, 3);

  BitWriter writer;
  FieldCopier field(reader, writer);
  field.Skip(3);
  field.Copy(4);  // element_instance_tag
  field.Copy(2);  // object_type
  field.Copy(4);  // sampling_frequency_index
  const uint32_t front = field.Copy(4);   // num_front_channel_elements
  const uint32_t side = field.Copy(4);    // num_side_channel_elements
  const uint32_t back = field.Copy(4);    // num_back_channel_elements
  const uint32_t lfe = field.Copy(2);     // num_lfe_channel_elements
  const uint32_t assoc = field.Copy(3);   // num_assoc_data_elements
  const uint32_t coupling = field.Copy(4);  // num_valid_cc_elements
  if (field.Copy(1)) field.Copy(4);       // mono_mixdown_present, mono_mixdown_element_number
  if (field.Copy(1)) field.Copy(4);       // stereo_mixdown_present, ..._element_number
  if (field.Copy(1)) field.Copy(3);       // matrix_mixdown_idx_present, idx, pseudo_surround
  uint32_t channels = lfe;
  for (uint32_t i = 0; i < front + side + back; ++i) {
    channels += field.Copy(1) ? 2 : 1;    // *_element_is_cpe
    field.Copy(4);                        // *_element_tag_select
  }
  for (uint32_t i = 0; i < lfe; ++i) field.Copy(4);    // lfe_element_tag_select
  for (uint32_t i = 0; i < assoc; ++i) field.Copy(4);  // assoc_data_element_tag_select
  for (uint32_t i = 0; i < coupling; ++i) field.Copy(5);  // cc_element_is_ind_sw, tag_select
  // byte_alignment(): in the frame from its byte-aligned header, in the AudioSpecificConfig
  // from its start; the element begins at another bit in each.
  field.Skip(BitReaderByteAlign(&reader));
  writer.Align();
  const uint32_t commentBytes = field.Copy(8);  // comment_field_bytes
  for (uint32_t i = 0; i < commentBytes; ++i) field.Copy(8);
  const bool whole = field.Read() <= uint64_t{length - headerBytes} * 8;
  BitReaderRelease(&reader);
  if (!whole || channels == 0) return false;
  config->bytes = writer.Take();
  config->channels = static_cast<USHORT>(channels);
  return true;
}
