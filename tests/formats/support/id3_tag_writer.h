// A writer of ID3 tags for tests and for the hand-made files of tests/data: ID3v2.2, 2.3 and
// 2.4 tags with text and comment frames in any of the four encodings, picture frames, raw
// frames with chosen flags, unsynchronisation, an extended header, padding and a footer; and
// ID3v1 tags. Depends on the standard library only, so that tests/data/make_test_files.sh
// can build it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

enum class Id3Encoding : uint8_t { Latin1 = 0, Utf16WithBom = 1, Utf16BigEndian = 2, Utf8 = 3 };

// `utf8` in the encoding, with a byte-order mark for Utf16WithBom (little-endian) and no
// terminator. Latin1 keeps code points below 256 and writes '?' for the others.
std::vector<uint8_t> EncodeId3Text(const std::string& utf8, Id3Encoding encoding);

class Id3v2Writer {
 public:
  explicit Id3v2Writer(int majorVersion);

  // A text frame (its id as the version names it: "TT2" in v2.2, "TIT2" later).
  Id3v2Writer& Text(const std::string& id, const std::string& utf8,
                    Id3Encoding encoding = Id3Encoding::Latin1);
  // A comment frame ("COM" in v2.2, "COMM" later) in language "eng".
  Id3v2Writer& Comment(const std::string& utf8, Id3Encoding encoding = Id3Encoding::Latin1,
                       const std::string& description = "");
  // A picture frame of `imageBytes` bytes whose image holds `image` repeated (say, a run of
  // false ADTS headers); 0xFF 0xD8 ... when none is given.
  Id3v2Writer& Picture(size_t imageBytes, const std::vector<uint8_t>& image = {});
  // A frame with its content as given and the format flags byte (v2.3 and v2.4).
  Id3v2Writer& Raw(const std::string& id, const std::vector<uint8_t>& content,
                   uint8_t formatFlags = 0);
  // Unsynchronises the tag: the whole body in v2.2 and v2.3, every frame in v2.4.
  Id3v2Writer& Unsynchronise();
  Id3v2Writer& ExtendedHeader();
  // Zero bytes inside the tag after the last frame.
  Id3v2Writer& Padding(size_t bytes);
  // v2.4: a footer after the tag.
  Id3v2Writer& Footer();
  // Writes `size` into the header instead of the true body size.
  Id3v2Writer& SizeOverride(uint32_t size);

  std::vector<uint8_t> Bytes() const;

 private:
  struct Frame {
    std::string id;
    std::vector<uint8_t> content;
    uint8_t formatFlags;
  };
  int version_;
  std::vector<Frame> frames_;
  bool unsynchronise_ = false;
  bool extendedHeader_ = false;
  bool footer_ = false;
  size_t padding_ = 0;
  long long sizeOverride_ = -1;
};

// Inserts a zero byte after every 0xFF that is followed by a zero or a byte of 0xE0 or more,
// and after a last 0xFF.
std::vector<uint8_t> Unsynchronised(const std::vector<uint8_t>& bytes);

struct Id3v1Fields {
  std::string title{}, artist{}, album{}, year{}, comment{};
  int track = 0;  // 1 to 255 writes v1.1
  int genre = 255;
};
// The 128 bytes of an ID3v1 tag; each field cut to its width and padded with zeros.
std::vector<uint8_t> Id3v1Tag(const Id3v1Fields& fields);
// The 227-byte enhanced block that goes in front of an ID3v1 tag: "TAG+", then title, artist
// and album in 60 bytes each, speed, genre text, start and end time, padded with zeros.
std::vector<uint8_t> Id3v1EnhancedBlock(const std::string& title, const std::string& artist,
                                        const std::string& album);

}  // namespace testing_support
