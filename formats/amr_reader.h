// The AMR storage-format reader, narrow-band and wideband alike: recognition with the open
// walk, the read loop and the seek. Reached through the functions of stream_reader.h.
#pragma once

#include "formats/amr_format.h"
#include "formats/frame_sink.h"
#include "formats/stream_state.h"

// Frames between two points of the AMR seek index.
inline constexpr ULONG kAmrSeekSpacing = 256;

// Recognises an AMR file at the current handle (offset 0), narrow-band first, then
// wideband, and walks its frames: fills isWideband, fileSize, streamEnd, frameType, unitSize,
// bitRate, largestFrame, shortestFrame, frameDuration, totalDuration, frameCount and the seek
// index. E_UNEXPECTED when the file is in neither storage format.
HRESULT OpenAmr(StreamState& state);

// Lays frames into the window from its start, delivering each; answers the room left.
LONG ReadAmrFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity);

// Moves to the frame that contains `start` (0 or more), or ends the stream past the last one.
void SeekAmr(StreamState& state, REFERENCE_TIME start);

// The storage format of an open AMR stream.
inline const AmrFormat& AmrFormatOf(const StreamState& state) {
  return state.isWideband ? kAmrWideband : kAmrNarrowband;
}

// The file offset of the first frame: the length of the format's magic.
inline ULONG AmrFirstFrameOffset(const StreamState& state) {
  return AmrFormatOf(state).magicBytes;
}
