// The AAC reader. The open walk visits every frame once, in large blocks; it counts the
// frames that reading will deliver and keeps an index by which reading resumes after damage
// and seeking finds the frame that contains a time.
#include "formats/aac_reader.h"

#include <algorithm>

#include "formats/aac_program_config.h"
#include "formats/adts_frame.h"
#include "formats/adts_walk.h"
#include "formats/file_access.h"
#include "formats/file_block_reader.h"
#include "formats/frame_search.h"
#include "formats/id3_fields.h"
#include "formats/id3_tag.h"

namespace {

// Reads and judges the header at the file's current position. Only bytes the read filled
// are parsed; a header must be whole, acceptable, with a known rate and a length that
// covers at least the header.
bool ReadOpeningHeader(HANDLE file, AdtsHeader* header, BYTE (&bytes)[8]) {
  const DWORD got = ReadFileBytes(file, bytes, sizeof bytes);
  if (got < kAdtsHeaderBytes) return false;
  if (ParseAdtsHeader(bytes, got, header) != kAdtsParseOk) return false;
  if (FAILED(CheckAdtsHeader(header))) return false;
  if (header->sampleRate == 0) return false;
  return header->frameLength >= AdtsHeaderLength(bytes);
}

// The AudioSpecificConfig of the stream: object type profile + 1 (profile 2, which muxers
// write for Low Complexity, as Low Complexity), the header's sampling-frequency index and
// channel configuration, then three zero flag bits.
void BuildAudioConfig(const AdtsHeader& header, const BYTE (&bytes)[8], BYTE (&config)[2]) {
  const BYTE b2 = bytes[2];
  const BYTE objectType = header.profile == 2 ? 2 : static_cast<BYTE>(header.profile + 1);
  config[0] = static_cast<BYTE>((objectType << 3) | ((b2 >> 3) & 7));
  config[1] = static_cast<BYTE>((((b2 >> 2) & 1) << 7) | (header.channelConfiguration << 3));
}

// The first frame of the stream at or after `from`: one that agrees with the stream's fixed
// header fields, else (a stream whose parameters change) any that a chain confirms.
bool FindStreamFrame(FileBlockReader& blocks, const StreamState& state, DWORD from, DWORD* found) {
  return FindAdtsChain(blocks, from, state.streamEnd, state.referenceHeader, found) ||
         FindAdtsChain(blocks, from, state.streamEnd, nullptr, found);
}

// Where the stream goes on after lost sync at `offset`: the index holds every place where the
// walk found sync again. Beyond the part walked so far, a search that only a run of frames of
// the stream passes finds it. False when no frame of the stream follows.
bool ResumeOffsetAfter(const StreamState& state, DWORD offset, DWORD* resume) {
  if (const SeekPoint* next = state.seekIndex.FirstAfter(offset)) {
    *resume = next->offset;
    return true;
  }
  if (state.walkEnded) return false;
  FileBlockReader blocks(state.fileHandle, state.streamEnd);
  return FindStreamFrame(blocks, state, std::max(offset + 1, state.seekIndex.CoveredOffset()),
                         resume);
}

}  // namespace

HRESULT OpenAac(StreamState& state) {
  DWORD size = 0;
  if (!QueryFileSize(state.fileHandle, &size)) return E_UNEXPECTED;
  // The stream lies between the tags: every offset below starts at its first frame, and no
  // frame is looked for inside a tag.
  FileBlockReader fileBlocks(state.fileHandle, size);
  TagLayout tags;
  if (!FindTagLayout(fileBlocks, size, &tags)) return E_UNEXPECTED;
  const DWORD begin = tags.streamStart;
  const DWORD end = tags.streamEnd;
  if (end - begin < 2 * kAdtsHeaderBytes) return E_UNEXPECTED;

  AdtsHeader first{};
  BYTE firstBytes[8] = {};
  if (!MoveFileTo(state.fileHandle, begin)) return E_UNEXPECTED;
  if (!ReadOpeningHeader(state.fileHandle, &first, firstBytes)) return E_UNEXPECTED;
  AdtsHeader second{};
  BYTE secondBytes[8] = {};
  // The second frame may follow a tag, as in live-streaming segments with a timed tag after
  // their first frame. It, too, must lie in the stream, not in a trailing tag.
  if (end - begin < first.frameLength) return E_UNEXPECTED;
  const DWORD afterFirst = begin + first.frameLength;
  const DWORD secondOffset = afterFirst + Id3v2TagsAt(fileBlocks, afterFirst, end);
  if (end - secondOffset < kAdtsHeaderBytes) return E_UNEXPECTED;
  if (!MoveFileTo(state.fileHandle, secondOffset)) return E_UNEXPECTED;
  if (!ReadOpeningHeader(state.fileHandle, &second, secondBytes)) return E_UNEXPECTED;

  state.fileSize = size;
  state.firstFrameOffset = begin;
  state.streamEnd = end;
  // The media type describes the stream by one header: the second frame's, which also gives
  // its channels and rate. A search for sync after a seek matches its fixed fields.
  state.adtsHeader = second;
  std::copy(secondBytes, secondBytes + kAdtsHeaderBytes, state.referenceHeader);
  BuildAudioConfig(second, secondBytes, state.audioConfig);
  state.frameDuration =
      SampleClock::Span((first.rawDataBlocks + 1u) * kAacSamplesPerBlock, first.sampleRate);
  state.unitSize = kAacUnitSize;
  state.frameOffset = begin;
  // Channel configuration 0: the first frame's program config element tells the layout.
  ProgramConfig program;
  if (((state.audioConfig[1] >> 3) & 0x0F) == 0) {
    const BYTE* frame = fileBlocks.At(begin, first.frameLength);
    if (frame != nullptr && ReadProgramConfig(frame, first.frameLength, &program)) {
      state.programConfig = std::move(program.bytes);
      state.programChannels = program.channels;
    }
  }
  ReadAudioTags(fileBlocks, size, tags, &state.tags);
  return S_OK;
}

LONG ReadAacFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity) {
  LONG room = capacity;
  const LONG guard = LONG{state.unitSize} + kReadWindowReserve;
  if (room <= guard) return room;

  // The frames and their places in the window are those of reading 8192 bytes per frame,
  // without the re-reads. A frame goes in while more than the guard is free, so the last one
  // starts before the guard and may reach into it: the bytes up to the guard are read at
  // once, and then just the rest of the frame that crosses into it. Reading the whole window
  // instead would read most of the guard twice, once now and again at the next fill.
  const DWORD size = state.streamEnd;
  DWORD offset = std::min(state.frameOffset, size);
  BYTE* write = buffer;
  DWORD have = 0;
  // Where the file rests now; the file is moved to the first frame not delivered at the end.
  DWORD restingOffset = offset;
  bool positionKnown = true;
  // Reads on from what is held at `write` until `need` bytes are there, or the stream ends.
  // Nothing more is read after a failed read: where it left the file is not known, and the
  // stream ends with its error after the frames read before it.
  const auto readUpTo = [&](DWORD need) {
    if (have >= need || FAILED(state.readFailure)) return;
    const DWORD more = std::min(need, size - offset) - std::min(have, size - offset);
    const DWORD got = ReadFileBytes(state.fileHandle, write + have, more, &state.readFailure);
    have += got;
    restingOffset += got;
  };
  readUpTo(static_cast<DWORD>(room - guard));

  // At the end of a file still being written more is to come; a frame that its end cuts
  // through waits for its rest. A file that holds fewer bytes than known has shrunk.
  const auto stopAtEnd = [&](bool atKnownEnd) {
    if (atKnownEnd && state.followEnd && SUCCEEDED(state.readFailure)) {
      state.atLiveEnd = 1;
    } else {
      state.endOfStream = 1;
    }
  };
  while (room > guard) {
    readUpTo(kAdtsHeaderBytes);
    if (size - offset < kAdtsMinimumTail || have < kAdtsHeaderBytes) {
      // The end of the file, or a file that now holds fewer bytes than it did at open.
      stopAtEnd(size - offset < kAdtsMinimumTail);
      break;
    }
    if (state.followEnd && IsAdtsFrameStart(write) && AdtsFrameLength(write) > size - offset) {
      stopAtEnd(true);
      break;
    }
    if (IsAdtsStreamFrame(write, offset, size)) {
      const DWORD length = AdtsFrameLength(write);
      readUpTo(length);
      if (length > have) {
        stopAtEnd(false);
        break;
      }
      // The frame's own rate times it; the header kept from the open walk, which gave the
      // media type, stays as it was.
      REFERENCE_TIME start = 0;
      REFERENCE_TIME stop = 0;
      state.clock.Advance(AdtsSampleCount(write), AdtsSampleRate(write), &start, &stop);
      state.frameDuration = stop - start;
      // A refused sample (the pin is flushing or not connected) costs only that sample; the
      // worker's flush and stop steps deal with the rest.
      sink->DeliverFrame(write, static_cast<LONG>(length), start, stop, TRUE, FALSE);
      state.streamTime = state.segmentStart + stop;
      offset += length;
      write += length;
      room -= static_cast<LONG>(length);
      have -= length;
      continue;
    }
    // Lost sync, or a last frame cut short. Go on at the frame where the open walk found sync
    // again; the skipped bytes are not delivered and the times run on from the last frame.
    // The frame after the gap goes out marked, so that a decoder starts afresh there.
    DWORD resume = 0;
    if (!ResumeOffsetAfter(state, offset, &resume)) {
      // Damage at the moving end: the frame after it may be yet to come.
      stopAtEnd(true);
      break;
    }
    sink->MarkDiscontinuity();
    offset = resume;
    if (!MoveFileTo(state.fileHandle, offset)) {
      state.endOfStream = 1;
      positionKnown = false;
      break;
    }
    have = 0;
    restingOffset = offset;
    readUpTo(static_cast<DWORD>(room - guard));
  }

  state.frameOffset = offset;
  if (!positionKnown || offset != restingOffset) MoveFileTo(state.fileHandle, offset);
  return room;
}

void SeekAac(StreamState& state, REFERENCE_TIME start) {
  const SeekIndex& index = state.seekIndex;
  // Past the end of a file still being written: its last frame.
  if (state.followEnd && start >= index.CoveredTime() && index.CoveredTime() > 0) {
    start = index.CoveredTime() - 1;
  }
  if (state.walkEnded ? start >= state.totalDuration : start >= index.CoveredTime()) {
    if (state.walkEnded || index.empty()) {
      state.endOfStream = 1;
    } else {
      SeekAacByEstimate(state, start);
    }
    return;
  }
  // The last index point at or before the start, then frame by frame to the last frame that
  // starts at or before it. Between two index points the stream runs without lost sync.
  const SeekPoint& point = *index.LastAtOrBefore(start);

  const DWORD size = state.streamEnd;
  FileBlockReader blocks(state.fileHandle, size);
  DWORD offset = point.offset;
  SampleClock clock = point.clock;
  for (;;) {
    const BYTE* header = blocks.At(offset, kAdtsHeaderBytes);
    if (header == nullptr) break;
    const DWORD next = offset + AdtsFrameLength(header);
    SampleClock after = clock;
    REFERENCE_TIME frameStart = 0;
    REFERENCE_TIME nextTime = 0;
    after.Advance(AdtsSampleCount(header), AdtsSampleRate(header), &frameStart, &nextTime);
    if (nextTime > start) break;
    const BYTE* nextHeader = size - next >= kAdtsHeaderBytes ? blocks.At(next, kAdtsHeaderBytes)
                                                             : nullptr;
    // The last frame, or the last one before a damaged spot: the next frame starts later.
    if (nextHeader == nullptr || !IsAdtsStreamFrame(nextHeader, next, size)) break;
    offset = next;
    clock = after;
  }

  // The segment's times count from the frame the seek lands on.
  state.segmentFrameTime = clock.Now();
  state.clock.Reset();
  state.frameOffset = offset;
  MoveFileTo(state.fileHandle, offset);
  state.endOfStream = 0;
}

void SeekAacByEstimate(StreamState& state, REFERENCE_TIME start) {
  // The byte the estimated bit rate puts the start at, never inside the walked part (whose
  // frames all start earlier), then the first frame of the stream from there on.
  const DWORD begin = state.firstFrameOffset;
  const DWORD end = state.streamEnd;
  const DWORD from = std::max(EstimatedOffset(state, begin, start),
                              state.seekIndex.CoveredOffset());
  FileBlockReader blocks(state.fileHandle, end);
  DWORD found = 0;
  if (from >= end || !FindStreamFrame(blocks, state, from, &found)) {
    state.endOfStream = 1;
    return;
  }
  // Where the frame lies in the stream's time is not known: the segment starts at the time
  // asked for, and its frames are timed on from there.
  state.segmentFrameTime = start;
  state.clock.Reset();
  state.frameOffset = found;
  MoveFileTo(state.fileHandle, found);
  state.endOfStream = 0;
}
