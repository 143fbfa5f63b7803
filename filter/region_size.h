// How large the regions of the worker's block are for a stream, from what the open walk
// measured.
#pragma once

#include "formats/stream_state.h"

// The most the block of regions may take, whatever the file says: the 32-bit module must
// still find the space in one piece. The fastest stream ADTS can carry, frames of 8191 bytes
// at 96000 Hz, fits in it at a quarter second a region.
inline constexpr ULONGLONG kMaxBlockBytes = 24 * 1024 * 1024;

// The region size for a block of `regions` regions. About a quarter second of the stream
// at its bit rate: the worker fills one region at a time, so a fill, and what a pause, a
// seek or a stop waits for, stays short whatever the bit rate, and the block stays small for
// a slow stream. Never more than a quarter second of the largest frame found at the
// shortest frame's pace, nor more than kMaxBlockBytes allows; never smaller than the read
// loop needs to lay down one more frame (its unit plus the reserve it keeps free).
LONG RegionSizeFor(const StreamState& state, LONG regions);
