// Random access to a file's bytes through one large block buffer, so that a walk over the
// frames of a file costs one read call per block rather than one per frame.
#pragma once

#include <vector>

#include "platform/win32/win32.h"

class FileBlockReader {
 public:
  // Also the block of an AMR file's walk, which reads every line of each block: the kernel's
  // copy into a block of 128 KB or more runs at half the speed or less and leaves the block
  // out of the core's cache, and that walk took twice as long with 256 KB.
  static constexpr DWORD kDefaultBlockBytes = 64 * 1024;
  // For the ADTS walk, which reads one line in several hundred bytes: fewer calls gain more
  // there than the slower copy costs.
  static constexpr DWORD kSparseWalkBlockBytes = 256 * 1024;

  FileBlockReader(HANDLE file, DWORD fileSize, DWORD blockBytes = kDefaultBlockBytes);

  // The `count` bytes (at most the block size) at `offset`, or null when the file does not
  // hold them all. The pointer stays valid until the next call. A miss reloads the block
  // starting at `offset`, so a walk that moves forward reads every byte once.
  const BYTE* At(DWORD offset, DWORD count) {
    // Inline for a hit: a walk asks for every frame's header, most of them in the block.
    const ULONGLONG end = ULONGLONG{offset} + count;
    if (offset >= blockStart_ && end <= ULONGLONG{blockStart_} + blockLength_) {
      return block_.data() + (offset - blockStart_);
    }
    return Load(offset, count);
  }

  // Changes the size of the blocks read from now on; the block held is dropped.
  void SetBlockBytes(DWORD blockBytes) {
    if (blockBytes == block_.size()) return;
    block_.assign(blockBytes, 0);
    blockLength_ = 0;
  }
  DWORD BlockBytes() const { return static_cast<DWORD>(block_.size()); }

  // Read calls made so far.
  DWORD Loads() const { return loads_; }

 private:
  // A miss: the block reloaded at `offset`.
  const BYTE* Load(DWORD offset, DWORD count);

  HANDLE file_;
  DWORD fileSize_;
  std::vector<BYTE> block_;
  DWORD blockStart_ = 0;
  DWORD blockLength_ = 0;
  DWORD loads_ = 0;
};
