// The APE tag writer.
#include "tests/formats/support/ape_tag_writer.h"

namespace testing_support {

namespace {

// This bit goes into both the header and the footer once a header is asked for; kIsHeader goes
// into the header alone, and so tells the two blocks apart.
constexpr uint32_t kHasHeader = 0x80000000u;
constexpr uint32_t kIsHeader = 0x20000000u;

// Lowest byte first whatever the host's order: 2000 becomes D0 07 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

ApeTagWriter::ApeTagWriter(int version) : version_(version) {}

ApeTagWriter& ApeTagWriter::Text(const std::string& key, const std::string& utf8) {
  return Item(key, std::vector<uint8_t>(utf8.begin(), utf8.end()), 0);
}

ApeTagWriter& ApeTagWriter::Binary(const std::string& key, const std::vector<uint8_t>& value) {
  // The item's kind sits in bits 1 and 2 of its flags: 0 for text, 1 for binary, 2 for external.
  return Item(key, value, 1u << 1);
}

ApeTagWriter& ApeTagWriter::External(const std::string& key, const std::string& link) {
  return Item(key, std::vector<uint8_t>(link.begin(), link.end()), 2u << 1);
}

ApeTagWriter& ApeTagWriter::Item(const std::string& key, const std::vector<uint8_t>& value,
                                 uint32_t flags) {
  // The size counts the value alone, not the key or its closing zero.
  Put32(items_, static_cast<uint32_t>(value.size()));
  Put32(items_, flags);
  items_.insert(items_.end(), key.begin(), key.end());
  items_.push_back(0);
  items_.insert(items_.end(), value.begin(), value.end());
  ++count_;
  return *this;
}

ApeTagWriter& ApeTagWriter::Header() {
  header_ = true;
  return *this;
}

ApeTagWriter& ApeTagWriter::SizeOverride(uint32_t size) {
  sizeOverride_ = size;
  return *this;
}

ApeTagWriter& ApeTagWriter::CountOverride(uint32_t count) {
  countOverride_ = count;
  return *this;
}

std::vector<uint8_t> ApeTagWriter::Bytes() const {
  // A negative override means none, so 0 can be forced too. The true size counts the items and the
  // footer but not the header: key "Title" with value "abc" takes 4 + 4 + 6 + 3 = 17 bytes, so 49
  // is written with or without a header.
  const uint32_t size = sizeOverride_ >= 0 ? static_cast<uint32_t>(sizeOverride_)
                                           : static_cast<uint32_t>(items_.size() + 32);
  const uint32_t count = countOverride_ >= 0 ? static_cast<uint32_t>(countOverride_) : count_;
  const uint32_t flags = header_ ? kHasHeader : 0;
  const auto frame = [&](std::vector<uint8_t>& out, uint32_t extra) {
    const std::string preamble = "APETAGEX";
    out.insert(out.end(), preamble.begin(), preamble.end());
    Put32(out, static_cast<uint32_t>(version_));
    Put32(out, size);
    Put32(out, count);
    Put32(out, flags | extra);
    out.insert(out.end(), 8, 0);
  };
  std::vector<uint8_t> out;
  if (header_) frame(out, kIsHeader);
  out.insert(out.end(), items_.begin(), items_.end());
  frame(out, 0);
  return out;
}

}  // namespace testing_support
