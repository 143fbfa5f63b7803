// The AMR reader, for both storage formats. Every frame's size comes from its own header
// byte, so files that change mode or carry comfort-noise and no-data frames are cut at their
// true frame boundaries.
#include "formats/amr_reader.h"

#include <algorithm>
#include <cstring>

#include "formats/file_access.h"
#include "formats/file_block_reader.h"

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

// Whether the `count` bytes at `offset` are all zero; a frame's bytes lie within one block.
bool IsAllZero(FileBlockReader& blocks, DWORD offset, DWORD count) {
  if (count == 0) return true;
  const BYTE* bytes = blocks.At(offset, count);
  return bytes != nullptr && std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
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

  // One pass over the frame headers, a block at a time: the frame count gives the duration,
  // every 256th frame's offset goes into the seek index, and the first speech frame names
  // the mode. Zero bytes read as frames of the lowest mode, so a file padded with zeros after
  // its last frame (space reserved by a recorder, a download that set its size first) would
  // seem to go on for hours: the stream ends with the last frame that holds a byte other than
  // zero. No encoder writes a frame of zeros alone, whose header also marks it as damaged.
  std::vector<SeekPoint> index;
  FileBlockReader blocks(state.fileHandle, size);
  ULONG frames = 0;
  ULONG streamFrames = 0;
  ULONGLONG streamEnd = format.magicBytes;
  ULONG largest = 0;
  int firstSpeechType = -1;
  ULONGLONG offset = format.magicBytes;
  while (offset < size) {
    const BYTE* header = blocks.At(static_cast<DWORD>(offset), 1);
    if (header == nullptr) break;  // the file shrank under the walk
    if (frames % kAmrSeekSpacing == 0) {
      index.push_back({static_cast<ULONG>(offset), frames, frames * kAmrFrameDuration});
    }
    const BYTE headerByte = *header;
    ++frames;
    // A last frame cut short by the end of the file still counts as one.
    const DWORD length = static_cast<DWORD>(
        std::min<ULONGLONG>(AmrFrameBytes(format, headerByte), size - offset));
    if (headerByte != 0 || !IsAllZero(blocks, static_cast<DWORD>(offset) + 1, length - 1)) {
      const uint32_t type = AmrFrameType(headerByte);
      if (firstSpeechType < 0 && IsAmrSpeechType(format, type)) {
        firstSpeechType = static_cast<int>(type);
      }
      streamFrames = frames;
      streamEnd = offset + length;
      largest = std::max<ULONG>(largest, length);
    }
    offset += AmrFrameBytes(format, headerByte);
  }
  // The index points of the zeros go with them.
  while (!index.empty() && index.back().frame >= streamFrames) index.pop_back();

  state.isWideband = &format == &kAmrWideband ? 1 : 0;
  state.fileSize = size;
  state.streamEnd = static_cast<ULONG>(streamEnd);
  state.frameCount = streamFrames;
  state.seekIndex = std::move(index);
  state.frameDuration = kAmrFrameDuration;
  state.totalDuration = REFERENCE_TIME{streamFrames} * kAmrFrameDuration;
  state.largestFrame = largest;
  state.shortestFrame = kAmrFrameDuration;
  if (firstSpeechType >= 0) {
    state.frameType = static_cast<BYTE>(firstSpeechType);
    state.unitSize = format.frameBytes[firstSpeechType];
    state.bitRate = format.bitRates[firstSpeechType];
  } else {
    state.frameType = static_cast<BYTE>(AmrFrameType(head[format.magicBytes]));
    state.unitSize = format.largestFrame;
    state.bitRate = 0;
  }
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
      // Nothing more came although the file should hold more: it shrank or cannot be read.
      state.endOfStream = 1;
      break;
    }
    const DWORD frameBytes = AmrFrameBytes(format, *write);
    if (frameBytes > have && cameShort) {
      state.endOfStream = 1;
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
      state.endOfStream = 1;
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
  const REFERENCE_TIME k = start / kAmrFrameDuration;
  if (k >= REFERENCE_TIME{state.frameCount} || state.seekIndex.empty()) {
    state.endOfStream = 1;
    return;
  }
  const ULONG frame = static_cast<ULONG>(k);
  const SeekPoint& point = state.seekIndex[frame / kAmrSeekSpacing];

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
