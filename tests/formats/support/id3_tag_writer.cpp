// The ID3 tag writer.
#include "tests/formats/support/id3_tag_writer.h"

namespace testing_support {

namespace {

// Expects well-formed UTF-8: the lead byte alone decides how many bytes follow, and each of those
// adds six bits. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
std::vector<uint32_t> CodePoints(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    // The second bound keeps a sequence cut short by the end of the string from being read past
    // it.
    for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

void PutUtf16(std::vector<uint8_t>& out, uint32_t cp, bool bigEndian) {
  auto unit = [&](uint32_t u) {
    if (bigEndian) {
      out.push_back(static_cast<uint8_t>(u >> 8));
      out.push_back(static_cast<uint8_t>(u));
    } else {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  };
  // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
  // ten bits give D83D and lower ten DE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  } else {
    unit(cp);
  }
}

// Version 2 takes three plain bytes whatever `syncSafe` says. The sync-safe form puts seven bits
// in each byte, so no byte has its top bit set and the size cannot look like a frame sync; it
// holds 28 bits at most. 300 is 00 00 02 2C sync-safe and 00 00 01 2C plain.
void PutSize(std::vector<uint8_t>& out, uint32_t size, int version, bool syncSafe) {
  if (version == 2) {
    out.push_back(static_cast<uint8_t>(size >> 16));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size));
  } else if (syncSafe) {
    out.push_back(static_cast<uint8_t>((size >> 21) & 0x7F));
    out.push_back(static_cast<uint8_t>((size >> 14) & 0x7F));
    out.push_back(static_cast<uint8_t>((size >> 7) & 0x7F));
    out.push_back(static_cast<uint8_t>(size & 0x7F));
  } else {
    out.push_back(static_cast<uint8_t>(size >> 24));
    out.push_back(static_cast<uint8_t>(size >> 16));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size));
  }
}

void PutField(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  // A text that fills its field is left without a closing zero.
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

}  // namespace

std::vector<uint8_t> EncodeId3Text(const std::string& utf8, Id3Encoding encoding) {
  std::vector<uint8_t> out;
  switch (encoding) {
    case Id3Encoding::Latin1:
      for (uint32_t cp : CodePoints(utf8)) out.push_back(cp < 256 ? static_cast<uint8_t>(cp) : '?');
      break;
    case Id3Encoding::Utf16WithBom:
      // The mark is written for an empty text too, which therefore encodes to two bytes.
      out = {0xFF, 0xFE};
      for (uint32_t cp : CodePoints(utf8)) PutUtf16(out, cp, false);
      break;
    case Id3Encoding::Utf16BigEndian:
      for (uint32_t cp : CodePoints(utf8)) PutUtf16(out, cp, true);
      break;
    case Id3Encoding::Utf8:
      out.assign(utf8.begin(), utf8.end());
      break;
  }
  return out;
}

std::vector<uint8_t> Unsynchronised(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // A byte of 0xE0 or more after 0xFF would read as an MPEG sync. An original zero needs the
    // extra one as well, because a reader drops one zero after each 0xFF: FF 00 is stored as FF 00
    // 00. What follows a last 0xFF is not known here, so it gets one too.
    if (bytes[i] == 0xFF && (i + 1 == bytes.size() || bytes[i + 1] == 0 || bytes[i + 1] >= 0xE0)) {
      out.push_back(0);
    }
  }
  return out;
}

Id3v2Writer::Id3v2Writer(int majorVersion) : version_(majorVersion) {}

Id3v2Writer& Id3v2Writer::Text(const std::string& id, const std::string& utf8,
                               Id3Encoding encoding) {
  // The enumerator's number is the encoding byte of the frame, so the values of Id3Encoding are
  // part of the format.
  std::vector<uint8_t> content{static_cast<uint8_t>(encoding)};
  const std::vector<uint8_t> text = EncodeId3Text(utf8, encoding);
  content.insert(content.end(), text.begin(), text.end());
  return Raw(id, content);
}

Id3v2Writer& Id3v2Writer::Comment(const std::string& utf8, Id3Encoding encoding,
                                  const std::string& description) {
  std::vector<uint8_t> content{static_cast<uint8_t>(encoding), 'e', 'n', 'g'};
  const std::vector<uint8_t> name = EncodeId3Text(description, encoding);
  content.insert(content.end(), name.begin(), name.end());
  const bool wide = encoding == Id3Encoding::Utf16WithBom || encoding == Id3Encoding::Utf16BigEndian;
  // The description ends with a zero of the encoding's unit width, two bytes for UTF-16.
  // Description and text are encoded apart, so with Utf16WithBom each has its own mark.
  content.push_back(0);
  if (wide) content.push_back(0);
  const std::vector<uint8_t> text = EncodeId3Text(utf8, encoding);
  content.insert(content.end(), text.begin(), text.end());
  return Raw(version_ == 2 ? "COM" : "COMM", content);
}

// `imageBytes` counts the image alone. The fields in front of it add 11 bytes in v2.2, with its
// three-letter image format, and 19 in later versions, with a MIME type.
Id3v2Writer& Id3v2Writer::Picture(size_t imageBytes, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> content{0};
  if (version_ == 2) {
    content.insert(content.end(), {'J', 'P', 'G'});
  } else {
    const std::string mime = "image/jpeg";
    content.insert(content.end(), mime.begin(), mime.end());
    content.push_back(0);
  }
  content.push_back(3);  // front cover
  content.insert(content.end(), {'c', 'o', 'v', 'e', 'r', 0});
  const std::vector<uint8_t> pattern = image.empty() ? std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x12, 0x34}
                                                     : image;
  // The pattern starts over as often as needed and is cut at the end: 8 bytes of the default six
  // end in FF D8 again.
  for (size_t i = 0; i < imageBytes; ++i) content.push_back(pattern[i % pattern.size()]);
  return Raw(version_ == 2 ? "PIC" : "APIC", content);
}

Id3v2Writer& Id3v2Writer::Raw(const std::string& id, const std::vector<uint8_t>& content,
                              uint8_t formatFlags) {
  // Frames are kept as given and encoded in Bytes(), so Unsynchronise() works the same before or
  // after the frames are added.
  frames_.push_back({id, content, formatFlags});
  return *this;
}

Id3v2Writer& Id3v2Writer::Unsynchronise() {
  unsynchronise_ = true;
  return *this;
}

Id3v2Writer& Id3v2Writer::ExtendedHeader() {
  extendedHeader_ = true;
  return *this;
}

Id3v2Writer& Id3v2Writer::Padding(size_t bytes) {
  padding_ = bytes;
  return *this;
}

Id3v2Writer& Id3v2Writer::Footer() {
  footer_ = true;
  return *this;
}

Id3v2Writer& Id3v2Writer::SizeOverride(uint32_t size) {
  sizeOverride_ = size;
  return *this;
}

std::vector<uint8_t> Id3v2Writer::Bytes() const {
  std::vector<uint8_t> body;
  if (extendedHeader_ && version_ == 3) {
    body.insert(body.end(), {0, 0, 0, 6, 0, 0, 0, 0, 0, 0});  // size 6, no flags, no padding
  } else if (extendedHeader_ && version_ == 4) {
    body.insert(body.end(), {0, 0, 0, 6, 1, 0});  // size 6 with itself, one flag byte, none set
  }
  for (const Frame& frame : frames_) {
    std::vector<uint8_t> content = frame.content;
    uint8_t flags = frame.formatFlags;
    // In v2.4 the zeros go in before the size is written, so the frame size counts them, and the
    // flag marks the frame. The older versions do it below to the finished body, where the frame
    // sizes still count the original bytes: content FF 00 has size 3 in v2.4 and 2 in v2.3.
    if (unsynchronise_ && version_ == 4) {
      content = Unsynchronised(content);
      flags |= 0x02;
    }
    body.insert(body.end(), frame.id.begin(), frame.id.end());
    PutSize(body, static_cast<uint32_t>(content.size()), version_, version_ == 4);
    // A v2.2 frame header ends after its three-letter id and three-byte size; later versions add
    // two flag bytes.
    if (version_ != 2) {
      body.push_back(0);
      body.push_back(flags);
    }
    body.insert(body.end(), content.begin(), content.end());
  }
  if (unsynchronise_ && version_ != 4) body = Unsynchronised(body);
  // Padding comes after unsynchronisation but before the size is taken, so the tag size includes
  // it.
  body.insert(body.end(), padding_, 0);

  uint8_t flags = 0;
  if (unsynchronise_) flags |= 0x80;
  if (extendedHeader_) flags |= 0x40;
  if (footer_ && version_ == 4) flags |= 0x10;
  // The size leaves out the ten bytes of the header and those of the footer. A negative override
  // means none.
  const uint32_t size = sizeOverride_ >= 0 ? static_cast<uint32_t>(sizeOverride_)
                                           : static_cast<uint32_t>(body.size());
  std::vector<uint8_t> tag{'I', 'D', '3', static_cast<uint8_t>(version_), 0, flags};
  // The tag size is sync-safe in every version, so 4 is passed here; version 2 would make PutSize
  // write three bytes.
  PutSize(tag, size, 4, true);
  tag.insert(tag.end(), body.begin(), body.end());
  if (footer_ && version_ == 4) {
    // The footer repeats the header with its letters reversed, which lets a reader find the tag
    // from its end.
    tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, flags});
    PutSize(tag, size, 4, true);
  }
  return tag;
}

std::vector<uint8_t> Id3v1Tag(const Id3v1Fields& fields) {
  std::vector<uint8_t> tag{'T', 'A', 'G'};
  PutField(tag, fields.title, 30);
  PutField(tag, fields.artist, 30);
  PutField(tag, fields.album, 30);
  PutField(tag, fields.year, 4);
  // A track number takes the last two bytes of the comment: 28 + 1 + 1 is still 30, so the tag
  // stays 128 bytes long. The zero in front of the number is what marks v1.1.
  if (fields.track > 0) {
    PutField(tag, fields.comment, 28);
    tag.push_back(0);
    tag.push_back(static_cast<uint8_t>(fields.track));
  } else {
    PutField(tag, fields.comment, 30);
  }
  tag.push_back(static_cast<uint8_t>(fields.genre));
  return tag;
}

std::vector<uint8_t> Id3v1EnhancedBlock(const std::string& title, const std::string& artist,
                                        const std::string& album) {
  std::vector<uint8_t> block{'T', 'A', 'G', '+'};
  PutField(block, title, 60);
  PutField(block, artist, 60);
  PutField(block, album, 60);
  // The names end at byte 184; the 43 bytes left for the other fields stay zero.
  block.resize(227, 0);
  return block;
}

}  // namespace testing_support
