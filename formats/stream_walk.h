// The open walk: one pass over the frame headers of a recognised stream that counts and times
// its frames and notes the seek points. It goes in steps, each going on where the last
// stopped, so that the first steps can be bounded in time and the rest can run elsewhere
// while the stream already plays.
#pragma once

#include <memory>

#include "formats/amr_format.h"
#include "formats/file_block_reader.h"
#include "formats/stream_state.h"

// What the walk has found so far; whole and exact once it has ended.
struct WalkTotals {
  DWORD begin = 0;    // where the stream's first frame starts
  DWORD end = 0;      // where the stream's bytes end: the walk goes no further
  DWORD fileSize = 0; // the file's size when `end` was set
  DWORD reached = 0;  // how far the walk has read
  ULONG frames = 0;   // the frames found (AMR: up to the last that is not all zero bytes)
  ULONGLONG frameBytes = 0;     // their bytes
  REFERENCE_TIME duration = 0;  // where the last of them stops
  DWORD lastFrameEnd = 0;       // where the last of them ends in the file
  ULONG largest = 0;            // bytes of the largest
  REFERENCE_TIME shortest = 0;  // duration of the shortest
  int firstSpeechType = -1;     // AMR: the first speech frame's type; -1 before one is found
  // The walk has reached `end`: what it found is the stream as the file now holds it.
  bool ended = false;
  // The file grew since the walk began, or was being written then: the stream's end moves.
  bool growing = false;
  // The walk is done for good: the file has settled (or shrank), and the last frame cut short
  // by its end has been judged as a file's last frame is.
  bool settled = false;
};

class StreamWalk {
 public:
  // Sets up the walk of the stream that the open step recognised in `state` (its format and
  // where its frames lie); the points go into state.seekIndex, which must outlive the walk.
  void Begin(StreamState& state);

  // Walks on through `file` (any handle open on the file) until `bytes` more of the stream lie
  // behind the walk or the walk ends, reading blocks of `blockBytes`. Answers whether it has
  // ended: at the end of the stream's bytes, or where the file stopped giving them.
  bool Step(HANDLE file, DWORD bytes, DWORD blockBytes);
  // Steps through `file` to the end in LargestBlock() blocks, as one pass in the caller's
  // thread.
  void RunToEnd(HANDLE file);
  // The block of a walk that reads every byte of a fast disk at once: for AMR, whose walk
  // reads every line of each block, the block reader's default; for ADTS, which reads one line
  // in several hundred bytes, its larger sparse-walk block.
  DWORD LargestBlock() const {
    return IsAmr() ? FileBlockReader::kDefaultBlockBytes : FileBlockReader::kSparseWalkBlockBytes;
  }

  // The file is being written: from the start a frame cut short by the current end is not a
  // frame yet.
  void ExpectGrowth() { totals_.growing = true; }
  // The file has grown to `fileSize` bytes: the walk goes on over what arrived.
  void Extend(DWORD fileSize);
  // The file has stopped growing (or shrank): the walk is done, and a last AMR frame cut short
  // by the end counts as one, as in any file.
  void Settle();

  const WalkTotals& Totals() const { return totals_; }
  bool IsAmr() const { return amr_ != nullptr; }

 private:
  void StepAmr(ULONGLONG stop);
  void StepAac(ULONGLONG stop);

  WalkTotals totals_;
  SeekIndex* index_ = nullptr;
  const AmrFormat* amr_ = nullptr;  // null for AAC
  std::unique_ptr<FileBlockReader> blocks_;
  HANDLE file_ = nullptr;
  ULONGLONG offset_ = 0;  // the next byte to look at
  // AMR: every frame, zero ones included, and the index point that waits for a frame with a
  // byte other than zero at or after it, so that no point lies among trailing zeros.
  ULONG allFrames_ = 0;
  bool pointPending_ = false;
  SeekPoint pending_;
  // AAC: the clock that times the frames, and whether the next frame follows lost sync or a
  // tag, and so starts a point of its own.
  SampleClock clock_;
  bool resumed_ = false;
};
