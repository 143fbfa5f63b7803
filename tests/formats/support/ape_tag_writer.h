// A writer of APE tags for tests and for the hand-made files of tests/data: version 1000 or
// 2000, text, binary and external items, an optional header, and damaged sizes and counts.
// Depends on the standard library only, like the ID3 writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class ApeTagWriter {
 public:
  explicit ApeTagWriter(int version = 2000);

  // A UTF-8 text item; a '\0' inside `utf8` keeps several values apart.
  ApeTagWriter& Text(const std::string& key, const std::string& utf8);
  ApeTagWriter& Binary(const std::string& key, const std::vector<uint8_t>& value);
  ApeTagWriter& External(const std::string& key, const std::string& link);
  // An item as given: its key bytes (a zero byte is added) and flags.
  ApeTagWriter& Item(const std::string& key, const std::vector<uint8_t>& value, uint32_t flags);
  // Version 2000: a header in front of the items.
  ApeTagWriter& Header();
  // Written into the footer (and header) instead of the true size or item count.
  ApeTagWriter& SizeOverride(uint32_t size);
  ApeTagWriter& CountOverride(uint32_t count);

  std::vector<uint8_t> Bytes() const;

 private:
  int version_;
  std::vector<uint8_t> items_;
  uint32_t count_ = 0;
  bool header_ = false;
  long long sizeOverride_ = -1;
  long long countOverride_ = -1;
};

}  // namespace testing_support
