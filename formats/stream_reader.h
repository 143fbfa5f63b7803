// What the filter calls to recognise a file, read its frames, seek in it and describe it.
// Each works on the filter's StreamState and the file handle it holds.
#pragma once

#include <cstddef>

#include "formats/frame_sink.h"
#include "formats/stream_state.h"
#include "formats/stream_walk.h"

// Recognises the file at state.fileHandle (open, at offset 0): AMR (narrow-band, then
// wideband) first, then AAC. On success sets isAmr, isWideband and the measured fields, leaves
// the file at the first frame and the reading counters at 0. E_UNEXPECTED when the file is
// none of them; closing the handle is the caller's.
HRESULT OpenStream(StreamState& state);

// The open step in two: BeginStream recognises the file as OpenStream does and sets `walk` up
// to walk it, measuring nothing yet; ApplyWalk takes what the walk found into the state. Once
// the walk has ended, that is what OpenStream measures. Before, the duration and the frame
// count are estimates (the average bit rate of the frames walked so far over the stream's
// bytes) and the frames are seeked beyond the walked part by estimate; the read unit and the
// frame type are settled by the first call for good.
HRESULT BeginStream(StreamState& state, StreamWalk* walk);
void ApplyWalk(StreamState& state, const WalkTotals& totals);
// The bit rate that the walk's totals give the stream: AAC, the frames' bytes over their
// duration; AMR, the first speech frame's mode. Reads only the stream's format from `state`.
uint64_t WalkBitRate(const StreamState& state, const WalkTotals& totals);

// Reads whole frames into the window [buffer, buffer + capacity) and hands each to `sink`,
// while more than unitSize + 256 bytes of the window are free. *used receives the bytes laid
// down. S_FALSE, leaving *used alone, once the stream has ended; the HRESULT of a ReadFile
// that failed, after the frames read before it and with the stream ended; S_OK otherwise,
// also when this call reached the end. The file is left at the first frame not delivered.
HRESULT ReadStreamFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity,
                         ULONG* used);

// Positions the stream at `start` (below 0 taken as 0): the next frame delivered is the one
// that contains it, stamped 0 in the new segment. A start at or past the end ends the stream.
HRESULT SeekStream(StreamState& state, REFERENCE_TIME start);

// Positions a stream stopped before its end to go on at the first frame its peer did not take,
// starting a segment there whose times count from that frame: with `taken`, the frame after
// the one that stops at `takenStop` in the current segment (whose times count from its first
// frame); without, the frame where the current segment began, as the seek or rewind that began
// it did. Answers the new segment's start: the frame's start from the stream's start, the
// seek's start, or the stream's duration when every frame was taken (the stream then ended).
REFERENCE_TIME ResumeStream(StreamState& state, bool taken, REFERENCE_TIME takenStop);

// When the stream has ended, rewinds it to the first frame, ready to read again once the
// output exists. A stream stopped before its end is left to resume where it was, and one that
// a seek put at or past its end stays there.
void RestartStreamIfEnded(StreamState& state);

// The media types the stream is offered with, in the order the pin offers them: one for AMR;
// two for AAC, first the type with the decoder configuration (what a peer that takes either
// connects with), then that of ADTS streams, whose decoders read each frame's header.
size_t MediaTypeCount(const StreamState& state);
inline constexpr size_t kMaxMediaTypes = 2;

// Fills a zeroed media type with the stream's `index`-th type: majortype, subtype, formattype
// and a format block in task memory (the first AAC type's is longer when a program config
// element lays out the channels). E_INVALIDARG for an index past the last type, E_OUTOFMEMORY
// when the block cannot be allocated.
HRESULT BuildMediaType(const StreamState& state, AM_MEDIA_TYPE* mediaType, size_t index = 0);
