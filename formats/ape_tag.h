// APE tags (versions 1 and 2): a 32-byte footer ("APETAGEX", version 1000 or 2000, the size of
// the items and the footer, the item count, flags), the items before it, and in version 2 an
// optional 32-byte header of the same form in front of them. Taggers put one at the end of a
// file, before an ID3v1 tag or alone; some put one at the start. The items read are the text
// fields the ID3 tags carry too.
#pragma once

#include "formats/audio_tags.h"
#include "formats/file_block_reader.h"
#include "platform/win32/win32.h"

inline constexpr DWORD kApeTagFrameBytes = 32;  // the header or the footer
// A text item larger than this is stepped over rather than read.
inline constexpr DWORD kApeItemValueLimit = FileBlockReader::kDefaultBlockBytes - 512;

struct ApeTagPlace {
  DWORD offset = 0;       // the tag's first byte: its header, or its first item
  DWORD bytes = 0;        // the whole tag
  DWORD itemsOffset = 0;  // the items, between the header (if any) and the footer
  DWORD itemsBytes = 0;
  DWORD itemCount = 0;
  DWORD version = 0;  // 1000 or 2000
};

// The tag whose footer ends at `end`, its bytes all at or after `begin`. False when no footer
// lies there. A footer whose size does not fit between `begin` and itself, or, without a
// header to confirm it, points at no item, is a damaged tag: the place is the footer alone,
// with no items.
bool FindApeTagEndingAt(FileBlockReader& blocks, DWORD begin, DWORD end, ApeTagPlace* place);

// The tag whose header starts at `offset` and that lies whole before `end`; false otherwise.
bool FindApeTagStartingAt(FileBlockReader& blocks, DWORD offset, DWORD end, ApeTagPlace* place);

// Reads the items Title, Artist, Album, Year (or Date, as ffmpeg names it), Genre, Track,
// Comment and Copyright, in any case of their keys, into the fields not set yet. Only UTF-8
// text items are read (binary and external items are stepped over); several values of one
// item are joined with " / ". The items read whole before a damaged one are kept.
void ReadApeFields(FileBlockReader& blocks, const ApeTagPlace& place, AudioTags* tags);
