// Locating the ID3 tags around a stream.
#include "formats/id3_tag.h"

#include <algorithm>
#include <cstring>

// Finds where the audio stream begins and ends by stepping over tags from the front, then cutting
// them off the back. FindTagLayout takes leading ID3v2 and APE tags in whatever order they come,
// with SkipPadding after each, and each trailing tag is sought directly before the one found last.
// Id3v2TagsAt makes the same forward walk for ID3v2 tags alone. Both take a tag's size only from a
// header that ParseId3v2Header accepted, and it fills its output only on success.
bool ParseId3v2Header(const BYTE* b, Id3v2Header* header) {
  if (b[0] != 'I' || b[1] != 'D' || b[2] != '3') return false;
  if (b[3] < 2 || b[3] > 4 || b[4] == 0xFF) return false;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return false;
  header->majorVersion = b[3];
  header->revision = b[4];
  header->flags = b[5];
  header->size = SyncSafe(b + 6);
  return true;
}

namespace {

// Skips the zero bytes at `offset`, at most kId3PaddingLimit of them.
DWORD SkipPadding(FileBlockReader& blocks, DWORD fileSize, DWORD offset) {
  // Comparing the bytes left, not a sum, keeps the addition from wrapping at large offsets;
  // `offset` must not exceed `fileSize`.
  const DWORD limit = fileSize - offset < kId3PaddingLimit ? fileSize : offset + kId3PaddingLimit;
  while (offset < limit) {
    const DWORD chunk = std::min<DWORD>(limit - offset, 4096);
    const BYTE* bytes = blocks.At(offset, chunk);
    if (bytes == nullptr) return offset;
    for (DWORD i = 0; i < chunk; ++i) {
      if (bytes[i] != 0) return offset + i;
    }
    offset += chunk;
  }
  return offset;
}

}  // namespace

DWORD Id3v2TagsAt(FileBlockReader& blocks, DWORD offset, DWORD end) {
  DWORD at = offset;
  while (at <= end && end - at >= kId3v2HeaderBytes) {
    const BYTE* bytes = blocks.At(at, kId3v2HeaderBytes);
    Id3v2Header header{};
    if (bytes == nullptr || !ParseId3v2Header(bytes, &header)) break;
    // A tag cut off by `end` stops the walk, but whole tags before it still count.
    if (header.TotalBytes() > end - at) break;
    at = SkipPadding(blocks, end, at + header.TotalBytes());
  }
  return at - offset;
}

bool FindTagLayout(FileBlockReader& blocks, DWORD fileSize, TagLayout* layout) {
  *layout = TagLayout{};
  DWORD offset = 0;
  for (;;) {
    // With fewer than 10 bytes left nothing is read here, and the APE check decides.
    const BYTE* bytes = fileSize - offset >= kId3v2HeaderBytes
                            ? blocks.At(offset, kId3v2HeaderBytes)
                            : nullptr;
    Id3v2Header header{};
    ApeTagPlace ape;
    if (bytes != nullptr && ParseId3v2Header(bytes, &header)) {
      if (header.TotalBytes() > fileSize - offset) return false;
      layout->id3v2Offsets.push_back(offset);
      offset += header.TotalBytes();
    } else if (FindApeTagStartingAt(blocks, offset, fileSize, &ape)) {
      layout->apeTags.push_back(ape);
      offset += ape.bytes;
    } else {
      break;
    }
    offset = SkipPadding(blocks, fileSize, offset);
  }
  layout->streamStart = offset;
  DWORD end = fileSize;
  if (end - offset >= kId3v1Bytes) {
    const BYTE* tail = blocks.At(end - kId3v1Bytes, 3);
    if (tail != nullptr && std::memcmp(tail, "TAG", 3) == 0) {
      layout->hasId3v1 = true;
      end -= kId3v1Bytes;
    }
  }
  // The enhanced block is looked for only once `end` has moved back past the ID3v1 tag.
  if (layout->hasId3v1 && end - offset >= kId3v1EnhancedBytes) {
    const BYTE* block = blocks.At(end - kId3v1EnhancedBytes, 4);
    if (block != nullptr && std::memcmp(block, "TAG+", 4) == 0) {
      layout->hasId3v1Enhanced = true;
      end -= kId3v1EnhancedBytes;
    }
  }
  ApeTagPlace ape;
  if (FindApeTagEndingAt(blocks, offset, end, &ape)) {
    layout->apeTags.push_back(ape);
    end = ape.offset;
  }
  layout->streamEnd = end;
  return true;
}
