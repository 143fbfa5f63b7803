// The AAC reader for bare ADTS streams: recognition with the open walk, the read loop with
// resynchronisation after damage, and the seek. Reached through stream_reader.h.
#pragma once

#include "formats/frame_sink.h"
#include "formats/stream_state.h"

// Frames between two regular points of the AAC seek index.
inline constexpr ULONG kAacSeekSpacing = 64;
// The read unit of an AAC stream: every frame fits in it.
inline constexpr USHORT kAacUnitSize = 8192;

// Recognises an ADTS file at the current handle, its stream starting past any ID3v2 and APE
// tags in front and ending before the trailing ones: fills fileSize, firstFrameOffset,
// streamEnd, adtsHeader and referenceHeader (the second frame's), audioConfig, frameDuration
// (the first frame's), unitSize, the program config and the tags' fields. The walk measures
// the rest.
// E_UNEXPECTED when the file is not AAC, or a leading tag runs past its end.
HRESULT OpenAac(StreamState& state);

// Lays frames into the window from its start, delivering each; answers the room left.
LONG ReadAacFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity);

// Moves to the frame that contains `start` (0 or more), or ends the stream past the end.
// Beyond the part of the stream walked so far, seeks by estimate (SeekAacByEstimate).
void SeekAac(StreamState& state, REFERENCE_TIME start);

// Moves to the first frame of the stream at or after the byte that the estimated bit rate
// gives `start`, beginning a segment timed from `start`; ends the stream when none follows.
void SeekAacByEstimate(StreamState& state, REFERENCE_TIME start);
