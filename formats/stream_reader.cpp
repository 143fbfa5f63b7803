// The format-independent steps of opening, reading, seeking and restarting a stream; the
// format's own steps are in amr_reader.cpp and aac_reader.cpp.
#include "formats/stream_reader.h"

#include <algorithm>

#include "formats/aac_reader.h"
#include "formats/amr_reader.h"
#include "formats/file_access.h"

namespace {

// Clears what an open step measures, so that a failed or repeated open leaves nothing behind.
void ClearMeasurements(StreamState& state) {
  state.adtsHeader = AdtsHeader{};
  state.fileSize = 0;
  state.isAmr = 0;
  state.isWideband = 0;
  state.frameType = 0;
  state.unitSize = 0;
  state.bitRate = 0;
  state.largestFrame = 0;
  state.shortestFrame = 0;
  state.frameDuration = 0;
  state.totalDuration = 0;
  state.audioConfig[0] = 0;
  state.audioConfig[1] = 0;
  state.frameCount = 0;
  state.frameOffset = 0;
  state.seekIndex.clear();
  state.walkEnded = 0;
  for (BYTE& b : state.referenceHeader) b = 0;
  state.firstFrameOffset = 0;
  state.streamEnd = 0;
  state.tags.Clear();
  state.programConfig.clear();
  state.programChannels = 0;
}

ULONG FirstFrameOffset(const StreamState& state) {
  return state.isAmr ? AmrFirstFrameOffset(state) : state.firstFrameOffset;
}

void RewindCounters(StreamState& state) {
  state.bytesConsumed = 0;
  state.streamTime = 0;
  state.frameIndex = 0;
  state.segmentStart = 0;
  state.segmentFrameTime = 0;
  state.segmentFirstFrame = 0;
  state.frameOffset = state.firstFrameOffset;
  state.positionedAtEnd = 0;
  state.clock.Reset();
}

}  // namespace

HRESULT BeginStream(StreamState& state, StreamWalk* walk) {
  if (state.fileHandle == nullptr || walk == nullptr) return E_UNEXPECTED;
  ClearMeasurements(state);
  if (SUCCEEDED(OpenAmr(state))) {
    state.isAmr = 1;
  } else {
    ClearMeasurements(state);
    if (!MoveFileTo(state.fileHandle, 0) || FAILED(OpenAac(state))) {
      ClearMeasurements(state);
      return E_UNEXPECTED;
    }
    state.isAmr = 0;
  }
  if (!MoveFileTo(state.fileHandle, FirstFrameOffset(state))) {
    ClearMeasurements(state);
    return E_UNEXPECTED;
  }
  RewindCounters(state);
  walk->Begin(state);
  return S_OK;
}

HRESULT OpenStream(StreamState& state) {
  StreamWalk walk;
  const HRESULT hr = BeginStream(state, &walk);
  if (FAILED(hr)) return hr;
  walk.RunToEnd(state.fileHandle);
  ApplyWalk(state, walk.Totals());
  if (!MoveFileTo(state.fileHandle, FirstFrameOffset(state))) {
    ClearMeasurements(state);
    return E_UNEXPECTED;
  }
  return S_OK;
}

uint64_t WalkBitRate(const StreamState& state, const WalkTotals& totals) {
  if (state.isAmr) {
    return totals.firstSpeechType >= 0 ? AmrFormatOf(state).bitRates[totals.firstSpeechType] : 0;
  }
  // At most 2^32 bytes times 8 bits times 10^7 units per second: within 64 bits.
  return totals.duration > 0
             ? totals.frameBytes * 8 * 10'000'000 / static_cast<ULONGLONG>(totals.duration)
             : 0;
}

void ApplyWalk(StreamState& state, const WalkTotals& totals) {
  constexpr ULONGLONG kUnitsPerSecond = 10'000'000;
  const bool ended = totals.ended;
  state.walkEnded = ended ? 1 : 0;
  // A file still being written: what was walked is exact for now, and the stream reaches as
  // far as the file does.
  const bool following = ended && totals.growing && !totals.settled;
  state.followEnd = following ? 1 : 0;
  state.largestFrame = std::max(state.largestFrame, totals.largest);
  if (state.isAmr) {
    const AmrFormat& format = AmrFormatOf(state);
    // What describes the stream to its peer is settled by the first measures taken: the read
    // unit sizes the regions, which must hold it for good.
    if (state.unitSize == 0) {
      if (totals.firstSpeechType >= 0) {
        state.frameType = static_cast<BYTE>(totals.firstSpeechType);
        state.unitSize = format.frameBytes[totals.firstSpeechType];
      } else {
        state.unitSize = format.largestFrame;
      }
    }
    state.bitRate = WalkBitRate(state, totals);
    if (ended) {
      state.frameCount = totals.frames;
      state.streamEnd = following ? totals.end : totals.lastFrameEnd;
    } else {
      // The frames walked so far, or the first one alone, set the bytes a frame takes.
      const ULONGLONG frames = std::max<ULONG>(totals.frames, 1);
      const ULONGLONG bytes =
          totals.frames > 0 ? totals.frameBytes : format.frameBytes[state.frameType];
      const ULONGLONG streamBytes = state.streamEnd - totals.begin;
      state.frameCount = static_cast<ULONG>(
          std::max<ULONGLONG>(totals.frames, std::max<ULONGLONG>(1, streamBytes * frames / bytes)));
    }
    state.totalDuration = REFERENCE_TIME{state.frameCount} * kAmrFrameDuration;
    return;
  }
  state.shortestFrame = totals.shortest > 0 ? totals.shortest : state.frameDuration;
  if (ended) {
    state.frameCount = totals.frames;
    state.totalDuration = totals.duration;
    state.bitRate = WalkBitRate(state, totals);
    state.streamEnd = totals.end;
    return;
  }
  // The average bit rate of the frames walked so far (or of the second frame alone) over the
  // stream's bytes.
  ULONGLONG bytes = totals.frameBytes;
  ULONGLONG span = static_cast<ULONGLONG>(totals.duration);
  if (span == 0) {
    bytes = state.adtsHeader.frameLength;
    span = static_cast<ULONGLONG>(std::max<REFERENCE_TIME>(state.frameDuration, 1));
  }
  state.bitRate = std::max<ULONGLONG>(1, bytes * 8 * kUnitsPerSecond / span);
  const ULONGLONG streamBytes = state.streamEnd - totals.begin;
  state.totalDuration = std::max(
      totals.duration,
      static_cast<REFERENCE_TIME>(streamBytes * 8 * kUnitsPerSecond / state.bitRate));
  state.frameCount =
      totals.frameBytes > 0
          ? static_cast<ULONG>(std::max<ULONGLONG>(
                totals.frames, streamBytes * totals.frames / totals.frameBytes))
          : 1;
}

HRESULT ReadStreamFrames(StreamState& state, IFrameSink* sink, BYTE* buffer, LONG capacity,
                         ULONG* used) {
  if (used == nullptr) return E_POINTER;
  if (state.endOfStream) return S_FALSE;
  if (state.fileHandle == nullptr) {
    state.endOfStream = 1;
    return S_FALSE;
  }
  if (sink == nullptr || buffer == nullptr) return E_POINTER;
  if (capacity < 0) capacity = 0;
  state.readFailure = S_OK;
  state.atLiveEnd = 0;
  const LONG room = state.isAmr ? ReadAmrFrames(state, sink, buffer, capacity)
                                : ReadAacFrames(state, sink, buffer, capacity);
  *used = static_cast<ULONG>(capacity - room);
  // The frames read before the failure have gone out; the stream ends with the error. A read
  // that only came short (the file shrank) has already ended it quietly.
  if (FAILED(state.readFailure)) {
    state.endOfStream = 1;
    return state.readFailure;
  }
  return S_OK;
}

HRESULT SeekStream(StreamState& state, REFERENCE_TIME start) {
  // A start before the stream is its beginning.
  if (start < 0) start = 0;
  state.segmentStart = start;
  state.streamTime = start;
  state.atLiveEnd = 0;
  if (state.fileHandle == nullptr) {
    state.endOfStream = 1;
    return S_OK;
  }
  if (state.isAmr) {
    SeekAmr(state, start);
  } else {
    SeekAac(state, start);
  }
  state.positionedAtEnd = state.endOfStream;
  return S_OK;
}

REFERENCE_TIME ResumeStream(StreamState& state, bool taken, REFERENCE_TIME takenStop) {
  if (!taken) {
    // The segment again. One that began at the end, by a seek there or by a resume past the
    // last frame, stays of its kind.
    const BOOL positionedAtEnd = state.positionedAtEnd;
    SeekStream(state, state.segmentStart);
    if (state.endOfStream) state.positionedAtEnd = positionedAtEnd;
    return state.segmentStart;
  }
  // A segment's times are the frames' samples since its first frame, rounded down, and the
  // first frame's start is rounded down on its own: the sum falls short of the next frame's
  // start from the stream's start by at most one unit. One unit on lies inside that frame,
  // never in the one before it, and no frame is that short.
  SeekStream(state, state.segmentFrameTime + takenStop + 1);
  if (state.endOfStream) {
    // Every frame was taken, only the end of the stream was not: it comes next, and the run
    // after that rewinds, as after any end.
    state.positionedAtEnd = 0;
    state.segmentStart = state.totalDuration;
    return state.totalDuration;
  }
  state.segmentStart = state.segmentFrameTime;
  state.streamTime = state.segmentFrameTime;
  return state.segmentFrameTime;
}

void RestartStreamIfEnded(StreamState& state) {
  if (!state.endOfStream) return;
  // Seeked to the end: the stream stays there, and the worker delivers its end at once.
  if (state.positionedAtEnd && state.outputCreated) return;
  // A stream can only be read again once the pin it goes out through exists; one without a
  // frame (an AMR file of zeros alone) has ended as soon as it starts.
  state.endOfStream = state.outputCreated && state.frameCount > 0 ? 0 : 1;
  RewindCounters(state);
  if (state.fileHandle != nullptr) MoveFileTo(state.fileHandle, FirstFrameOffset(state));
}
