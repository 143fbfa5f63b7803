// Locating APE tags and reading their text items.
#include "formats/ape_tag.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "formats/id3_text.h"

namespace {

constexpr DWORD kHasHeader = 0x80000000u;
constexpr DWORD kIsHeader = 0x20000000u;
// Version 2 items: bits 1 and 2 of the flags tell text (0), binary (1) or an external link (2).
constexpr DWORD kItemTypeShift = 1;
constexpr DWORD kItemTypeMask = 3;
constexpr DWORD kItemHeaderBytes = 8;  // the value's size and the item's flags
constexpr DWORD kKeyLimit = 255;

DWORD LittleEndian32(const BYTE* b) {
  return DWORD{b[0]} | (DWORD{b[1]} << 8) | (DWORD{b[2]} << 16) | (DWORD{b[3]} << 24);
}

struct ApeFrame {  // the header or the footer
  DWORD version;
  DWORD size;  // the items and the footer
  DWORD itemCount;
  DWORD flags;
};

bool ParseApeFrame(const BYTE* b, ApeFrame* frame) {
  if (b == nullptr || std::memcmp(b, "APETAGEX", 8) != 0) return false;
  frame->version = LittleEndian32(b + 8);
  frame->size = LittleEndian32(b + 12);
  frame->itemCount = LittleEndian32(b + 16);
  frame->flags = LittleEndian32(b + 20);
  return frame->version == 1000 || frame->version == 2000;
}

struct ItemName {
  const char* key;
  AudioTagField field;
};

constexpr ItemName kItems[] = {
    {"title", AudioTagField::Title},     {"artist", AudioTagField::Artist},
    {"album", AudioTagField::Album},     {"year", AudioTagField::Year},
    {"date", AudioTagField::Year},       {"genre", AudioTagField::Genre},
    {"track", AudioTagField::Track},     {"comment", AudioTagField::Comment},
    {"copyright", AudioTagField::Copyright}};

std::optional<AudioTagField> FieldOf(const BYTE* key, size_t length) {
  for (const ItemName& item : kItems) {
    if (std::strlen(item.key) != length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i) {
      const BYTE c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<BYTE>(key[i] - 'A' + 'a') : key[i];
      same = c == static_cast<BYTE>(item.key[i]);
    }
    if (same) return item.field;
  }
  return std::nullopt;
}

// One item: the value's size and the item's flags, the key (2 to 255 printable ASCII
// characters and a zero byte), then the value, all before `end`.
struct ApeItem {
  DWORD flags;
  const BYTE* key;
  DWORD keyLength;
  DWORD valueAt;
  DWORD valueBytes;
};

bool ReadItemAt(FileBlockReader& blocks, DWORD at, DWORD end, ApeItem* item) {
  if (at > end || end - at < kItemHeaderBytes + 2) return false;
  const BYTE* head = blocks.At(at, kItemHeaderBytes);
  if (head == nullptr) return false;
  item->valueBytes = LittleEndian32(head);
  item->flags = LittleEndian32(head + 4);
  const DWORD keyRoom = std::min<DWORD>(end - at - kItemHeaderBytes, kKeyLimit + 1);
  item->key = blocks.At(at + kItemHeaderBytes, keyRoom);
  if (item->key == nullptr) return false;
  DWORD length = 0;
  while (length < keyRoom && item->key[length] >= 0x20 && item->key[length] <= 0x7E) ++length;
  if (length < 2 || length == keyRoom || item->key[length] != 0) return false;
  item->keyLength = length;
  item->valueAt = at + kItemHeaderBytes + length + 1;
  return item->valueBytes <= end - item->valueAt;
}

}  // namespace

bool FindApeTagEndingAt(FileBlockReader& blocks, DWORD begin, DWORD end, ApeTagPlace* place) {
  if (begin > end || end - begin < kApeTagFrameBytes) return false;
  const DWORD footerAt = end - kApeTagFrameBytes;
  ApeFrame footer{};
  if (!ParseApeFrame(blocks.At(footerAt, kApeTagFrameBytes), &footer)) return false;
  if ((footer.flags & kIsHeader) != 0) return false;
  *place = ApeTagPlace{};
  place->version = footer.version;
  const auto footerAlone = [&] {
    place->offset = footerAt;
    place->bytes = kApeTagFrameBytes;
    place->itemsOffset = footerAt;
    return true;
  };
  if (footer.size < kApeTagFrameBytes || footer.size > end - begin) return footerAlone();
  const DWORD itemsOffset = end - footer.size;
  // The header belongs to the tag only where it is there.
  ApeFrame header{};
  const bool hasHeader =
      footer.version >= 2000 && (footer.flags & kHasHeader) != 0 &&
      itemsOffset - begin >= kApeTagFrameBytes &&
      ParseApeFrame(blocks.At(itemsOffset - kApeTagFrameBytes, kApeTagFrameBytes), &header);
  // Without a header to confirm it, a size is trusted only when an item starts where it
  // points: a damaged size must not take the frames before the tag for its items.
  ApeItem first{};
  if (!hasHeader && footer.size > kApeTagFrameBytes && footer.itemCount > 0 &&
      !ReadItemAt(blocks, itemsOffset, footerAt, &first)) {
    return footerAlone();
  }
  place->itemsOffset = itemsOffset;
  place->itemsBytes = footer.size - kApeTagFrameBytes;
  place->itemCount = footer.itemCount;
  place->offset = hasHeader ? itemsOffset - kApeTagFrameBytes : itemsOffset;
  place->bytes = end - place->offset;
  return true;
}

bool FindApeTagStartingAt(FileBlockReader& blocks, DWORD offset, DWORD end, ApeTagPlace* place) {
  if (offset > end || end - offset < kApeTagFrameBytes) return false;
  ApeFrame header{};
  if (!ParseApeFrame(blocks.At(offset, kApeTagFrameBytes), &header)) return false;
  if ((header.flags & kIsHeader) == 0 || header.size < kApeTagFrameBytes) return false;
  if (header.size > end - offset - kApeTagFrameBytes) return false;
  *place = ApeTagPlace{};
  place->version = header.version;
  place->offset = offset;
  place->bytes = kApeTagFrameBytes + header.size;
  place->itemsOffset = offset + kApeTagFrameBytes;
  place->itemsBytes = header.size - kApeTagFrameBytes;
  place->itemCount = header.itemCount;
  return true;
}

void ReadApeFields(FileBlockReader& blocks, const ApeTagPlace& place, AudioTags* tags) {
  const DWORD end = place.itemsOffset + place.itemsBytes;
  DWORD at = place.itemsOffset;
  for (DWORD count = 0; count < place.itemCount; ++count) {
    ApeItem item{};
    // A damaged item ends the reading: the items before it stand.
    if (!ReadItemAt(blocks, at, end, &item)) return;
    const std::optional<AudioTagField> field = FieldOf(item.key, item.keyLength);
    at = item.valueAt + item.valueBytes;
    // Version 1 knows only text items.
    const DWORD type = place.version >= 2000 ? (item.flags >> kItemTypeShift) & kItemTypeMask : 0;
    if (!field || type != 0 || item.valueBytes == 0 || item.valueBytes > kApeItemValueLimit) continue;
    const BYTE* value = blocks.At(item.valueAt, item.valueBytes);
    if (value == nullptr) return;
    tags->SetIfEmpty(*field, DecodeId3TextList(kId3Utf8, value, item.valueBytes));
  }
}
