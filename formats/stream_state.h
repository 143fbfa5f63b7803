// The reader's record of the open file: what the open step measured, where reading stands,
// and the seek index the open walk left behind. Shared by the AMR and the AAC reader.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/adts_frame.h"
#include "formats/adts_header.h"
#include "formats/audio_tags.h"
#include "formats/sample_clock.h"
#include "formats/seek_index.h"
#include "platform/dshow/interfaces.h"  // REFERENCE_TIME

// Bytes that must stay free in the window beyond one read unit for a read loop to go on.
inline constexpr LONG kReadWindowReserve = 256;

struct StreamState {
  REFERENCE_TIME segmentStart = 0;   // start time of the last seek; 0 after open and restart
  BOOL outputCreated = 0;            // set once the output pin exists
  BOOL endOfStream = 1;              // no further frame will be read
  AdtsHeader adtsHeader{};           // AAC: the last header parsed
  HANDLE fileHandle = nullptr;       // the open file; null when none
  ULONG bytesConsumed = 0;           // AMR: bytes delivered since the first frame
  ULONG fileSize = 0;                // the file's size, measured at open
  BOOL isAmr = 0;                    // 1 for AMR, 0 for AAC
  ULONG frameIndex = 0;              // AMR: the next frame to read
  ULONG segmentFirstFrame = 0;       // AMR: the frame at which the current segment began
  BYTE frameType = 0;                // AMR: the first speech frame's type (codec mode)
  USHORT unitSize = 0;               // the read loop's unit: AMR frame size, AAC 8192
  // Bits per second over the bytes of the frames found (AMR: the first speech frame's mode),
  // nothing else in the file counted. 64 bits: an interface that reports it in 32 saturates.
  uint64_t bitRate = 0;
  ULONG largestFrame = 0;            // bytes of the largest frame the open walk found
  REFERENCE_TIME shortestFrame = 0;  // the duration of its shortest frame
  REFERENCE_TIME frameDuration = 0;  // AMR: every frame; AAC: the frame read last
  REFERENCE_TIME totalDuration = 0;  // the whole stream
  REFERENCE_TIME streamTime = 0;     // AAC: media time of the next frame from the stream start
  BYTE audioConfig[2] = {};          // AAC: the decoder configuration built at open

  // The last seek put the stream at or past its end: starting it again delivers only the end
  // of the stream instead of rewinding, so the position a caller asked for holds.
  BOOL positionedAtEnd = 0;
  BOOL isWideband = 0;               // AMR: 1 for wideband ("#!AMR-WB\n"), 0 for narrow-band
  ULONG frameCount = 0;              // frames the open walk found, those reading delivers
  ULONG frameOffset = 0;             // AAC: file offset of the next frame to read
  SampleClock clock;                 // AAC: times the frames read, from the segment's start
  // A ReadFile that failed while frames were read, as an HRESULT; S_OK otherwise.
  HRESULT readFailure = S_OK;
  // AMR: every 256th frame. AAC: every 64th frame, and each frame at which the walk found
  // sync again after damage, so that reading resumes where the walk did. The walk may still
  // be adding to it while the stream is read and seeked.
  SeekIndex seekIndex;
  // The walk has ended and its measures are taken: the duration, the frame count, the bit
  // rate and streamEnd are exact. Until then they are estimates from the part walked, and
  // streamEnd is where the stream's bytes end, as far as the tags tell.
  BOOL walkEnded = 0;
  // The file is still being written: its end moves on. Reading that reaches it, or a frame that
  // it cuts through, stops there (atLiveEnd) instead of ending the stream, and a seek past it
  // lands on the last frame. Cleared once the file has settled.
  BOOL followEnd = 0;
  BOOL atLiveEnd = 0;
  // AAC: the second frame's header as it lies in the file: a frame found by a search for sync
  // must agree with its fixed fields.
  BYTE referenceHeader[kAdtsHeaderBytes] = {};

  // The frames lie in [firstFrameOffset, streamEnd). AAC: past the ID3v2 and APE tags in
  // front, and before the trailing APE tag and ID3v1 tag with its enhanced block. AMR: streamEnd is where the last frame ends that is not
  // all zero bytes, so that the zeros a file was padded with are no frames.
  ULONG firstFrameOffset = 0;
  ULONG streamEnd = 0;
  AudioTags tags;  // AAC: the fields of the file's tags
  // AAC with channel configuration 0: the program config element that lays out the channels,
  // as the AudioSpecificConfig carries it after audioConfig, and the channels it counts.
  // Empty and 0 when the first frame carries none.
  std::vector<BYTE> programConfig;
  USHORT programChannels = 0;
  // Where the current segment's first frame starts, from the stream's start; the times of the
  // segment's frames count from it. Last: reading never touches it.
  REFERENCE_TIME segmentFrameTime = 0;
};

// The byte at which `start` lies by the estimated bit rate: the stream's bytes, from `begin`
// (its first frame) to streamEnd, spread evenly over its estimated duration.
inline DWORD EstimatedOffset(const StreamState& state, DWORD begin, REFERENCE_TIME start) {
  if (state.totalDuration <= 0 || start <= 0 || state.streamEnd <= begin) return begin;
  const double bytes = static_cast<double>(state.streamEnd - begin) *
                       (static_cast<double>(start) / static_cast<double>(state.totalDuration));
  return bytes >= static_cast<double>(state.streamEnd - begin) ? state.streamEnd
                                                               : begin + static_cast<DWORD>(bytes);
}
