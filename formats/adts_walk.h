// The one definition of which frames make up an ADTS stream, shared by the open walk (which
// counts and indexes them) and by reading and seeking (which must deliver the same frames).
#pragma once

#include "formats/adts_frame.h"
#include "formats/file_block_reader.h"
#include "platform/win32/win32.h"

// Fewer bytes than a header left at a frame start: the stream ends there. A whole frame of
// just a header (7 bytes, 9 with a CRC) at the very end is still a frame.
inline constexpr DWORD kAdtsMinimumTail = kAdtsHeaderBytes;

// Whether the frame whose first 7 bytes are `header`, at `offset`, is the next frame of a
// stream read in order: enough bytes left, a frame start, and the whole frame in the file.
inline bool IsAdtsStreamFrame(const BYTE* header, DWORD offset, DWORD fileSize) {
  return offset <= fileSize && fileSize - offset >= kAdtsMinimumTail &&
         IsAdtsFrameStart(header) && AdtsFrameLength(header) <= fileSize - offset;
}

// Finds where the stream goes on after lost sync: the first offset at or after `from` with a
// stream frame that is followed at once by another sync pattern or ends exactly at the end of
// the file. A single false sync inside damaged bytes rarely passes both tests. False when
// no such frame is left.
bool FindAdtsResync(FileBlockReader& blocks, DWORD fileSize, DWORD from, DWORD* found);
