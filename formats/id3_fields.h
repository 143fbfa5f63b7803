// Reading the descriptive fields out of a file's tags: ID3v2.2, 2.3 and 2.4 frames in every
// text encoding, with unsynchronisation undone; where no ID3v2 tag gives any field, the APE
// tags; and where neither does, ID3v1 (with the v1.1 track, and the longer title, artist and
// album of the enhanced block). A user text frame named "comment" (how ffmpeg writes a
// comment) stands in for a comment frame. Only the frames of the fields are held in memory;
// pictures and other frames are stepped over. A damaged tag gives the fields read whole
// before the damage.
#pragma once

#include "formats/audio_tags.h"
#include "formats/file_block_reader.h"
#include "formats/id3_tag.h"

// A field's frame larger than this is stepped over rather than read.
inline constexpr DWORD kId3FieldFrameLimit = 256 * 1024;

void ReadAudioTags(FileBlockReader& blocks, DWORD fileSize, const TagLayout& layout,
                   AudioTags* tags);
