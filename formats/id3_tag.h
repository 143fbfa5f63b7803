// Where a file's tags lie around its audio stream: ID3v2 and APE tags in front of the first
// frame (each possibly followed by zero padding that a tagger left outside its size), and at
// the end an ID3v1 tag in the last 128 bytes, with the 227-byte enhanced block ("TAG+") before
// it when there is one, and an APE tag before those or alone. The stream is what lies between
// them; no frame is looked for inside a tag, nor inside one between frames (files joined end to
// end).
#pragma once

#include <vector>

#include "formats/ape_tag.h"
#include "formats/file_block_reader.h"
#include "platform/win32/win32.h"

inline constexpr DWORD kId3v2HeaderBytes = 10;
inline constexpr DWORD kId3v2FooterBytes = 10;
inline constexpr DWORD kId3v1Bytes = 128;
inline constexpr DWORD kId3v1EnhancedBytes = 227;  // "TAG+" and longer fields, before "TAG"
// Zero bytes skipped after the leading tags, at most.
inline constexpr DWORD kId3PaddingLimit = 64 * 1024;

// The 10-byte header of an ID3v2 tag.
struct Id3v2Header {
  BYTE majorVersion;  // 2, 3 or 4
  BYTE revision;
  BYTE flags;
  DWORD size;  // the bytes after the header, less the footer: 28 bits, sync-safe in the file

  static constexpr BYTE kUnsynchronisation = 0x80;
  static constexpr BYTE kExtendedHeader = 0x40;  // v2.2: the whole tag is compressed
  static constexpr BYTE kFooter = 0x10;          // v2.4

  // The whole tag: header, body and the footer when there is one.
  DWORD TotalBytes() const {
    return kId3v2HeaderBytes + size + ((flags & kFooter) != 0 ? kId3v2FooterBytes : 0);
  }
};

// Reads an ID3v2 header from the 10 bytes at `bytes`: "ID3", a major version of 2 to 4, a
// revision other than 0xFF, the flags, and four size bytes each below 0x80.
bool ParseId3v2Header(const BYTE* bytes, Id3v2Header* header);

// A 28-bit integer stored as four bytes of seven bits each, most significant first.
inline DWORD SyncSafe(const BYTE* b) {
  return (DWORD{b[0] & 0x7Fu} << 21) | (DWORD{b[1] & 0x7Fu} << 14) | (DWORD{b[2] & 0x7Fu} << 7) |
         DWORD{b[3] & 0x7Fu};
}

struct TagLayout {
  DWORD streamStart = 0;            // the first byte after the leading tags and their padding
  DWORD streamEnd = 0;              // the end of the stream: where the trailing tags start
  std::vector<DWORD> id3v2Offsets;  // where each leading ID3v2 tag starts
  std::vector<ApeTagPlace> apeTags;  // the leading APE tags, then the trailing one
  bool hasId3v1 = false;
  bool hasId3v1Enhanced = false;  // the enhanced block before the ID3v1 tag
};

// The bytes from `offset` to the first byte after the ID3v2 tags that start there, one after
// another, each with the zero padding after it (the rules of the leading tags), when they lie
// whole before `end`; 0 when no whole tag starts there. A tag between frames (files joined end
// to end, live-streaming segments with timed tags) is stepped over so.
DWORD Id3v2TagsAt(FileBlockReader& blocks, DWORD offset, DWORD end);

// Finds the tags of a file of `fileSize` bytes. False when a leading ID3v2 tag runs past the
// end of the file: such a file is refused. A trailing APE tag whose size is damaged ends the
// stream at its footer.
bool FindTagLayout(FileBlockReader& blocks, DWORD fileSize, TagLayout* layout);
