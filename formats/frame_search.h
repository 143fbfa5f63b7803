// Finding the next frame start at an arbitrary byte offset, where a seek lands in a part of the
// file that no walk has stepped through: a frame is trusted only when the frames that follow it
// confirm it, so that bytes inside a frame are never taken for its start.
#pragma once

#include <cstdint>

#include "formats/amr_format.h"
#include "formats/file_block_reader.h"
#include "platform/win32/win32.h"

// ADTS frames a chain holds, the first included, unless it ends exactly at the end.
inline constexpr uint32_t kAdtsChainFrames = 4;

// The first offset in [from, end) where an ADTS frame starts whose fixed header agrees with
// the 7-byte header `reference` and which is followed, exactly where each length says, by
// such frames up to kAdtsChainFrames in all or up to `end` exactly. ID3v2 tags between the
// frames are stepped over, as the open walk steps over them, and a tag that the scan meets is
// passed over whole when a chain follows it. With a null reference, for streams whose
// parameters change, the frames need not agree with a given header, but the first frame's
// fixed header must agree with the next frame's. False when there is none, or when the file
// cannot be read there.
bool FindAdtsChain(FileBlockReader& blocks, DWORD from, DWORD end, const BYTE* reference,
                   DWORD* found);

// AMR frame headers a run holds, and which of them (counted from 0) is the answer.
inline constexpr uint32_t kAmrRunFrames = 16;
inline constexpr uint32_t kAmrRunAnswer = 7;

// A frame start at or after `from`, confirmed by a run of kAmrRunFrames valid frame headers at
// the offsets their sizes give, or by a run of at least kAmrRunAnswer + 1 whose last frame ends
// exactly at `end`: the answer is the run's header kAmrRunAnswer, never its first, since a run
// that starts inside a frame joins the true frames after a few steps. So up to kAmrRunAnswer
// frames after `from` are passed over, and none is found in the stream's last kAmrRunAnswer
// frames. False when there is none, or when the file cannot be read there.
bool FindAmrRun(FileBlockReader& blocks, const AmrFormat& format, DWORD from, DWORD end,
                DWORD* found);
