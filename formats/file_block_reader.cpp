// The block buffer behind the open walks and the seeks.
#include "formats/file_block_reader.h"

#include <algorithm>

#include "formats/file_access.h"

FileBlockReader::FileBlockReader(HANDLE file, DWORD fileSize, DWORD blockBytes)
    : file_(file), fileSize_(fileSize), block_(blockBytes) {}

const BYTE* FileBlockReader::Load(DWORD offset, DWORD count) {
  // Refused before any state changes, so the block held still serves later calls; the 64-bit sum
  // cannot wrap.
  if (count > block_.size() || ULONGLONG{offset} + count > fileSize_) return nullptr;
  blockStart_ = offset;
  // Emptied before the move: should that fail, At would otherwise take the old bytes for those at
  // the new start.
  blockLength_ = 0;
  if (!MoveFileTo(file_, offset)) return nullptr;
  const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(block_.size(), fileSize_ - offset));
  blockLength_ = ReadFileBytes(file_, block_.data(), want);
  ++loads_;
  // After a short read the bytes that did arrive stay in the block for smaller requests.
  return blockLength_ >= count ? block_.data() : nullptr;
}
