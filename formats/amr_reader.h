// The AMR storage-format reader, narrow-band and wideband alike: recognition with the open
// walk, the read loop and the seek. Reached through the functions of stream_reader.h.
#pragma once

#include "formats/amr_format.h"
#include "formats/frame_sink.h"
#include "formats/stream_state.h"

// Frames between two points of the AMR seek index.
inline constexpr ULONG kAmrSeekSpacing = 256;

// Recognises an AMR file at the current handle (offset 0), narrow-band first, then
// wideband: fills isWideband, fileSize, streamEnd (the file's end until the walk tells where
// the last frame ends), frameType (the first frame's), frameDuration and shortestFrame. The
// walk measures the rest. E_UNEXPECTED when the file is in neither storage format.
HRESULT OpenAmr(StreamState& state);

// Lays frames into the window from its start, delivering each; answers the room left.
LONG ReadAmrFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity);

// Moves to the frame that contains `start` (0 or more), or ends the stream past the last one.
// Beyond the part of the stream walked so far, seeks by estimate (SeekAmrByEstimate).
void SeekAmr(StreamState& state, REFERENCE_TIME start);

// Moves to the first frame at or after the byte that the estimated bit rate gives `start`,
// beginning a segment timed from `start`; ends the stream when no frame follows.
void SeekAmrByEstimate(StreamState& state, REFERENCE_TIME start);

// The storage format of an open AMR stream.
inline const AmrFormat& AmrFormatOf(const StreamState& state) {
  return state.isWideband ? kAmrWideband : kAmrNarrowband;
}

// The file offset of the first frame: the length of the format's magic.
inline ULONG AmrFirstFrameOffset(const StreamState& state) {
  return AmrFormatOf(state).magicBytes;
}
