// The AMR reader, for both storage formats. Every frame's size comes from its own header
// byte, so files that change mode or carry comfort-noise and no-data frames are cut at their
// true frame boundaries.
#include "formats/amr_reader.h"

#include <algorithm>
#include <cstring>

#include "formats/file_access.h"
#include "formats/file_block_reader.h"
#include "formats/frame_search.h"

namespace {

// The storage format whose magic and first frame header begin the file, or null.
const AmrFormat* RecogniseAmr(const BYTE* head, DWORD length) {
  // Narrow-band first; the two magics part at their sixth byte, so at most one matches.
  for (const AmrFormat* format : {&kAmrNarrowband, &kAmrWideband}) {
    if (length < format->magicBytes + 1) continue;
    if (std::memcmp(head, format->magic, format->magicBytes) != 0) continue;
    if (IsAmrFirstHeader(*format, head[format->magicBytes])) return format;
  }
  return nullptr;
}

}  // namespace

HRESULT OpenAmr(StreamState& state) {
  DWORD size = 0;
  if (!QueryFileSize(state.fileHandle, &size)) return E_UNEXPECTED;
  BYTE head[kAmrMaxMagicBytes + 1];
  const DWORD got = ReadFileBytes(state.fileHandle, head, std::min<DWORD>(size, sizeof head));
  const AmrFormat* recognised = RecogniseAmr(head, got);
  if (recognised == nullptr) return E_UNEXPECTED;
  const AmrFormat& format = *recognised;

  state.isWideband = &format == &kAmrWideband ? 1 : 0;
  state.fileSize = size;
  state.streamEnd = size;
  state.frameType = static_cast<BYTE>(AmrFrameType(head[format.magicBytes]));
  state.frameDuration = kAmrFrameDuration;
  state.shortestFrame = kAmrFrameDuration;
  return S_OK;
}

LONG ReadAmrFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity) {
  const AmrFormat& format = AmrFormatOf(state);
  const DWORD firstFrame = format.magicBytes;
  LONG room = capacity;
  const LONG guard = LONG{state.unitSize} + kReadWindowReserve;
  if (room <= guard) return room;

  // One read fills the window; the frames are cut where they lie. The frames, their places
  // in the window and the room left are those of reading the frames one by one.
  const DWORD streamBytes = state.streamEnd - firstFrame;
  const DWORD remaining = streamBytes - std::min(state.bytesConsumed, streamBytes);
  const DWORD want = std::min(static_cast<DWORD>(room), remaining);
  DWORD have = ReadFileBytes(state.fileHandle, buffer, want, &state.readFailure);
  const DWORD restingOffset = firstFrame + state.bytesConsumed + have;
  // Fewer bytes than the walk found: the file shrank since (a recorder that started over), or
  // the read failed. Only whole frames go out then: the frame the cut goes through is no frame
  // of the stream, unlike a last frame that the file itself ends inside.
  const bool cameShort = have < want;

  BYTE* write = buffer;
  while (room > guard) {
    if (have == 0) {
      // At the end of a file still being written, more is to come. Otherwise nothing more
      // came although the file should hold more: it shrank or cannot be read.
      if (state.followEnd && !cameShort) {
        state.atLiveEnd = 1;
      } else {
        state.endOfStream = 1;
      }
      break;
    }
    const DWORD frameBytes = AmrFrameBytes(format, *write);
    if (frameBytes > have && cameShort) {
      state.endOfStream = 1;
      break;
    }
    // A frame that the moving end of a file being written cuts through waits for its rest.
    if (frameBytes > have && state.followEnd) {
      state.atLiveEnd = 1;
      break;
    }
    // A last frame cut short by the end of the file goes out with the bytes it has.
    const DWORD delivered = std::min(frameBytes, have);
    const REFERENCE_TIME start =
        REFERENCE_TIME{state.frameIndex - state.segmentFirstFrame} * kAmrFrameDuration;
    // A refused sample (the pin is flushing or not connected) costs only that sample; the
    // worker's flush and stop steps deal with the rest.
    sink->DeliverFrame(write, static_cast<LONG>(delivered), start, start + kAmrFrameDuration,
                       TRUE, FALSE);
    ++state.frameIndex;
    state.bytesConsumed += delivered;
    have -= delivered;
    if (state.bytesConsumed >= streamBytes) {
      // The last frame's bytes count as used too: its sample points at them.
      room -= static_cast<LONG>(delivered);
      if (state.followEnd) {
        state.atLiveEnd = 1;
      } else {
        state.endOfStream = 1;
      }
      break;
    }
    write += frameBytes;
    room -= static_cast<LONG>(frameBytes);
  }

  const DWORD nextOffset = firstFrame + state.bytesConsumed;
  if (nextOffset != restingOffset) MoveFileTo(state.fileHandle, nextOffset);
  return room;
}

void SeekAmr(StreamState& state, REFERENCE_TIME start) {
  const AmrFormat& format = AmrFormatOf(state);
  const SeekIndex& index = state.seekIndex;
  REFERENCE_TIME k = start / kAmrFrameDuration;
  // Past the end of a file still being written: its last frame.
  if (state.followEnd && k >= index.CoveredFrames() && index.CoveredFrames() > 0) {
    k = index.CoveredFrames() - 1;
  }
  if (state.walkEnded ? k >= REFERENCE_TIME{state.frameCount} : k >= index.CoveredFrames()) {
    if (state.walkEnded || index.empty()) {
      state.endOfStream = 1;
    } else {
      SeekAmrByEstimate(state, start);
    }
    return;
  }
  const ULONG frame = static_cast<ULONG>(k);
  const SeekPoint& point = index[frame / kAmrSeekSpacing];

  // Step over the headers between the index point and the frame: fewer than 256 frames of
  // at most the largest frame each, one read.
  FileBlockReader blocks(state.fileHandle, state.streamEnd,
                         kAmrSeekSpacing * DWORD{format.largestFrame});
  ULONG offset = point.offset;
  for (ULONG at = point.frame; at < frame; ++at) {
    const BYTE* header = blocks.At(offset, 1);
    if (header == nullptr) {
      state.endOfStream = 1;
      return;
    }
    offset += AmrFrameBytes(format, *header);
  }

  state.frameIndex = frame;
  state.segmentFirstFrame = frame;
  state.segmentFrameTime = REFERENCE_TIME{frame} * kAmrFrameDuration;
  state.bytesConsumed = offset - format.magicBytes;
  MoveFileTo(state.fileHandle, offset);
  state.endOfStream = 0;
}

void SeekAmrByEstimate(StreamState& state, REFERENCE_TIME start) {
  // The byte the estimated bit rate puts the start at, never inside the walked part, then the
  // first frame there that a run of frame headers confirms.
  const AmrFormat& format = AmrFormatOf(state);
  const DWORD end = state.streamEnd;
  const DWORD from = std::max(EstimatedOffset(state, format.magicBytes, start),
                              state.seekIndex.CoveredOffset());
  FileBlockReader blocks(state.fileHandle, end);
  DWORD found = 0;
  if (from >= end || !FindAmrRun(blocks, format, from, end, &found)) {
    state.endOfStream = 1;
    return;
  }
  // Which frame of the stream it is, is not known: the segment starts at the time asked for,
  // and its frames are timed on from there.
  const ULONG frame = static_cast<ULONG>(start / kAmrFrameDuration);
  state.frameIndex = frame;
  state.segmentFirstFrame = frame;
  state.segmentFrameTime = start;
  state.bytesConsumed = found - format.magicBytes;
  MoveFileTo(state.fileHandle, found);
  state.endOfStream = 0;
}
