// The ID3 field reader.
#include "formats/id3_fields.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/id3_text.h"

namespace {

// The bytes of a tag's body in order, with unsynchronisation (a zero byte inserted after
// every 0xFF) undone when the whole tag carries it.
class TagBytes {
 public:
  TagBytes(FileBlockReader& blocks, DWORD begin, DWORD end, bool unsynchronised)
      : blocks_(blocks), position_(begin), end_(end), unsynchronised_(unsynchronised) {}

  bool Read(BYTE* out, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
      if (!Next(out + i)) return false;
    }
    return true;
  }

  bool Skip(DWORD count) {
    if (!unsynchronised_) {
      if (end_ - position_ < count) return false;
      position_ += count;
      return true;
    }
    // A block at a time: a large picture is stepped over at the speed of the scan.
    while (count > 0) {
      if (position_ >= end_) return false;
      const DWORD chunk = std::min<DWORD>(end_ - position_, 4096);
      const BYTE* at = blocks_.At(position_, chunk);
      if (at == nullptr) return false;
      DWORD i = 0;
      for (; i < chunk && count > 0; ++i) {
        if (afterFF_ && at[i] == 0) {
          afterFF_ = false;
          continue;
        }
        afterFF_ = at[i] == 0xFF;
        --count;
      }
      position_ += i;
    }
    return true;
  }

  // The file offset of the next byte, and the end of the body.
  DWORD Position() const { return position_; }
  DWORD End() const { return end_; }

 private:
  bool Next(BYTE* out) {
    for (;;) {
      if (position_ >= end_) return false;
      const BYTE* at = blocks_.At(position_, 1);
      if (at == nullptr) return false;
      ++position_;
      const BYTE value = *at;
      if (unsynchronised_ && afterFF_ && value == 0) {
        afterFF_ = false;
        continue;
      }
      afterFF_ = value == 0xFF;
      *out = value;
      return true;
    }
  }

  FileBlockReader& blocks_;
  DWORD position_;
  DWORD end_;
  bool unsynchronised_;
  bool afterFF_ = false;
};

struct FrameName {
  const char* id;
  AudioTagField field;
};

constexpr FrameName kV22Frames[] = {
    {"TT2", AudioTagField::Title},   {"TP1", AudioTagField::Artist},
    {"TAL", AudioTagField::Album},   {"TYE", AudioTagField::Year},
    {"TCO", AudioTagField::Genre},   {"TRK", AudioTagField::Track},
    {"COM", AudioTagField::Comment}, {"TCR", AudioTagField::Copyright}};

// v2.3 names its year TYER and v2.4 TDRC; taggers mix them up, so both are read in both.
constexpr FrameName kV23Frames[] = {
    {"TIT2", AudioTagField::Title},   {"TPE1", AudioTagField::Artist},
    {"TALB", AudioTagField::Album},   {"TYER", AudioTagField::Year},
    {"TDRC", AudioTagField::Year},    {"TCON", AudioTagField::Genre},
    {"TRCK", AudioTagField::Track},   {"COMM", AudioTagField::Comment},
    {"TCOP", AudioTagField::Copyright}};

std::optional<AudioTagField> FieldOf(BYTE version, const BYTE* id) {
  if (version == 2) {
    for (const FrameName& f : kV22Frames) {
      if (std::memcmp(id, f.id, 3) == 0) return f.field;
    }
  } else {
    for (const FrameName& f : kV23Frames) {
      if (std::memcmp(id, f.id, 4) == 0) return f.field;
    }
  }
  return std::nullopt;
}

bool IsFrameId(const BYTE* id, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    const bool upper = id[i] >= 'A' && id[i] <= 'Z';
    const bool digit = id[i] >= '0' && id[i] <= '9';
    if (!upper && !digit) return false;
  }
  return true;
}

DWORD BigEndian32(const BYTE* b) {
  return (DWORD{b[0]} << 24) | (DWORD{b[1]} << 16) | (DWORD{b[2]} << 8) | DWORD{b[3]};
}

// Whether a frame header, the tag's padding or its end lies at `at`.
bool FrameOrEndAt(FileBlockReader& blocks, DWORD at, DWORD end) {
  if (at == end) return true;
  if (at > end || end - at < 10) return false;
  const BYTE* b = blocks.At(at, 10);
  return b != nullptr && (b[0] == 0 || IsFrameId(b, 4));
}

// A v2.4 frame's size is sync-safe; some writers put a plain 32-bit size there instead. The
// plain reading is taken when only it leads to the next frame.
DWORD V24FrameSize(FileBlockReader& blocks, const BYTE* sizeBytes, const TagBytes& body) {
  const DWORD syncSafe = SyncSafe(sizeBytes);
  const DWORD plain = BigEndian32(sizeBytes);
  if (plain == syncSafe) return plain;
  if ((sizeBytes[0] | sizeBytes[1] | sizeBytes[2] | sizeBytes[3]) & 0x80) return plain;
  const DWORD at = body.Position();
  const DWORD end = body.End();
  const bool syncSafeFits = end - at >= syncSafe && FrameOrEndAt(blocks, at + syncSafe, end);
  const bool plainFits = end - at >= plain && FrameOrEndAt(blocks, at + plain, end);
  return !syncSafeFits && plainFits ? plain : syncSafe;
}

void RemoveUnsynchronisation(std::vector<BYTE>& data) {
  size_t out = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    data[out++] = data[i];
    if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0) ++i;
  }
  data.resize(out);
}

// Turns a frame's stored bytes into its content by its format flags; false for a
// compressed or encrypted frame, which is not read.
bool UnpackFrame(BYTE version, BYTE tagFlags, BYTE formatFlags, std::vector<BYTE>& data) {
  size_t drop = 0;
  if (version == 3) {
    if (formatFlags & 0xC0) return false;  // compressed, encrypted
    if (formatFlags & 0x20) drop += 1;     // group identifier
  } else if (version == 4) {
    if (formatFlags & 0x0C) return false;  // compressed, encrypted
    if ((formatFlags & 0x02) || (tagFlags & Id3v2Header::kUnsynchronisation)) {
      RemoveUnsynchronisation(data);
    }
    if (formatFlags & 0x40) drop += 1;  // group identifier
    if (formatFlags & 0x01) drop += 4;  // data length indicator
  }
  if (drop > data.size()) return false;
  data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(drop));
  return true;
}

// What the comment frames gave: one without a description is the comment; others (players
// keep settings in described comments) only stand in when there is none such.
struct Comments {
  TagText plain;
  TagText userText;  // a user text frame named "comment", as ffmpeg writes the comment
  TagText described;

  TagText Best() const { return !plain.empty() ? plain : !userText.empty() ? userText : described; }
};

// A user text frame (TXXX, TXX in v2.2): a description, then the value. Only one named
// "comment" is kept.
void TakeUserText(const std::vector<BYTE>& data, Comments* comments) {
  if (data.empty() || !comments->userText.empty()) return;
  const BYTE encoding = data[0];
  const Id3String name = FirstId3String(encoding, data.data() + 1, data.size() - 1);
  TagText description = DecodeId3Text(encoding, data.data() + 1, name.length);
  for (WCHAR& c : description) {
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
  }
  if (description != WSTR("comment")) return;
  comments->userText =
      DecodeId3TextList(encoding, data.data() + 1 + name.next, data.size() - 1 - name.next);
}

void TakeFrame(AudioTagField field, const std::vector<BYTE>& data, AudioTags* tags,
               Comments* comments) {
  if (data.empty()) return;
  const BYTE encoding = data[0];
  const BYTE* text = data.data() + 1;
  size_t count = data.size() - 1;
  if (field != AudioTagField::Comment) {
    TagText value = DecodeId3TextList(encoding, text, count);
    if (field == AudioTagField::Genre) value = GenreText(value);
    tags->SetIfEmpty(field, std::move(value));
    return;
  }
  if (count < 3) return;  // the language
  text += 3;
  count -= 3;
  const Id3String description = FirstId3String(encoding, text, count);
  TagText value = DecodeId3TextList(encoding, text + description.next, count - description.next);
  if (value.empty()) return;
  if (description.length == 0 ||
      DecodeId3Text(encoding, text, description.length).empty()) {
    if (comments->plain.empty()) comments->plain = std::move(value);
    return;
  }
  const TagText name = DecodeId3Text(encoding, text, description.length);
  const bool playerData = name.size() >= 4 && name.compare(0, 4, WSTR("iTun")) == 0;
  if (!playerData && comments->described.empty()) comments->described = std::move(value);
}

void ReadId3v2(FileBlockReader& blocks, DWORD offset, AudioTags* tags, Comments* comments) {
  const BYTE* bytes = blocks.At(offset, kId3v2HeaderBytes);
  Id3v2Header header{};
  if (bytes == nullptr || !ParseId3v2Header(bytes, &header)) return;
  const BYTE version = header.majorVersion;
  // A v2.2 tag with this flag is compressed as a whole, in a way that was never defined.
  if (version == 2 && (header.flags & Id3v2Header::kExtendedHeader)) return;
  // Up to v2.3 the whole tag is unsynchronised; v2.4 does it frame by frame.
  const bool wholeTag = version < 4 && (header.flags & Id3v2Header::kUnsynchronisation);
  const DWORD begin = offset + kId3v2HeaderBytes;
  TagBytes body(blocks, begin, begin + header.size, wholeTag);

  if (version >= 3 && (header.flags & Id3v2Header::kExtendedHeader)) {
    BYTE sizeBytes[4];
    if (!body.Read(sizeBytes, 4)) return;
    // v2.3 counts the extended header without its size field, v2.4 with it.
    DWORD rest = 0;
    if (version == 3) {
      rest = BigEndian32(sizeBytes);
    } else {
      const DWORD whole = SyncSafe(sizeBytes);
      if (whole < 4) return;
      rest = whole - 4;
    }
    if (!body.Skip(rest)) return;
  }

  const DWORD idBytes = version == 2 ? 3 : 4;
  const DWORD frameHeaderBytes = version == 2 ? 6 : 10;
  for (;;) {
    BYTE frameHeader[10];
    if (!body.Read(frameHeader, frameHeaderBytes)) return;
    if (frameHeader[0] == 0) return;  // padding: no frame follows
    if (!IsFrameId(frameHeader, idBytes)) return;
    DWORD size = 0;
    BYTE formatFlags = 0;
    if (version == 2) {
      size = (DWORD{frameHeader[3]} << 16) | (DWORD{frameHeader[4]} << 8) | frameHeader[5];
    } else if (version == 3) {
      size = BigEndian32(frameHeader + 4);
      formatFlags = frameHeader[9];
    } else {
      size = V24FrameSize(blocks, frameHeader + 4, body);
      formatFlags = frameHeader[9];
    }
    const std::optional<AudioTagField> field = FieldOf(version, frameHeader);
    const bool userText = std::memcmp(frameHeader, version == 2 ? "TXX" : "TXXX", idBytes) == 0;
    if ((!field && !userText) || size > kId3FieldFrameLimit) {
      if (!body.Skip(size)) return;
      continue;
    }
    std::vector<BYTE> data(size);
    if (!body.Read(data.data(), size)) return;  // cut short by the end of the tag
    if (!UnpackFrame(version, header.flags, formatFlags, data)) continue;
    if (userText) {
      TakeUserText(data, comments);
    } else {
      TakeFrame(*field, data, tags, comments);
    }
  }
}

// A 30-byte ID3v1 field and the 60-byte one of the enhanced block: the enhanced field goes on
// where a full 30-byte field stops, or, where a writer put the whole text there (the same first
// 30 bytes, or a shorter 30-byte field), replaces it.
TagText EnhancedText(const BYTE* field, const BYTE* enhanced) {
  constexpr size_t kShort = 30;
  constexpr size_t kLong = 60;
  const bool full = std::memchr(field, 0, kShort) == nullptr;
  if (full && std::memcmp(field, enhanced, kShort) != 0) {
    BYTE joined[kShort + kLong];
    std::memcpy(joined, field, kShort);
    std::memcpy(joined + kShort, enhanced, kLong);
    return Id3v1Text(joined, sizeof joined);
  }
  TagText text = Id3v1Text(enhanced, kLong);
  return text.empty() ? Id3v1Text(field, kShort) : text;
}

void ReadId3v1(FileBlockReader& blocks, DWORD fileSize, const TagLayout& layout,
               AudioTags* tags) {
  const DWORD enhancedBytes = layout.hasId3v1Enhanced ? kId3v1EnhancedBytes : 0;
  const BYTE* all = blocks.At(fileSize - kId3v1Bytes - enhancedBytes, kId3v1Bytes + enhancedBytes);
  if (all == nullptr) return;
  const BYTE* b = all + enhancedBytes;
  if (layout.hasId3v1Enhanced) {
    tags->SetIfEmpty(AudioTagField::Title, EnhancedText(b + 3, all + 4));
    tags->SetIfEmpty(AudioTagField::Artist, EnhancedText(b + 33, all + 64));
    tags->SetIfEmpty(AudioTagField::Album, EnhancedText(b + 63, all + 124));
  }
  tags->SetIfEmpty(AudioTagField::Title, Id3v1Text(b + 3, 30));
  tags->SetIfEmpty(AudioTagField::Artist, Id3v1Text(b + 33, 30));
  tags->SetIfEmpty(AudioTagField::Album, Id3v1Text(b + 63, 30));
  tags->SetIfEmpty(AudioTagField::Year, Id3v1Text(b + 93, 4));
  // v1.1: a zero in the comment's 29th byte and the track number in its 30th.
  const bool v11 = b[125] == 0 && b[126] != 0;
  tags->SetIfEmpty(AudioTagField::Comment, Id3v1Text(b + 97, v11 ? 28 : 30));
  if (v11) {
    const std::string track = std::to_string(b[126]);
    tags->SetIfEmpty(AudioTagField::Track, TagText(track.begin(), track.end()));
  }
}

bool AnyField(const AudioTags& tags) {
  for (const TagText& text : tags.fields) {
    if (!text.empty()) return true;
  }
  return false;
}

}  // namespace

void ReadAudioTags(FileBlockReader& blocks, DWORD fileSize, const TagLayout& layout,
                   AudioTags* tags) {
  tags->Clear();
  Comments comments;
  for (DWORD offset : layout.id3v2Offsets) ReadId3v2(blocks, offset, tags, &comments);
  tags->SetIfEmpty(AudioTagField::Comment, comments.Best());
  if (!AnyField(*tags)) {
    for (const ApeTagPlace& ape : layout.apeTags) ReadApeFields(blocks, ape, tags);
  }
  if (layout.hasId3v1 && !AnyField(*tags)) ReadId3v1(blocks, fileSize, layout, tags);
}
