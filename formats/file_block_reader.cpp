// The block buffer behind the open walks and the seeks.
#include "formats/file_block_reader.h"

#include <algorithm>

#include "formats/file_access.h"

FileBlockReader::FileBlockReader(HANDLE file, DWORD fileSize, DWORD blockBytes)
    : file_(file), fileSize_(fileSize), block_(blockBytes) {}

const BYTE* FileBlockReader::At(DWORD offset, DWORD count) {
  const ULONGLONG end = ULONGLONG{offset} + count;
  if (count > block_.size() || end > fileSize_) return nullptr;
  if (offset >= blockStart_ && end <= ULONGLONG{blockStart_} + blockLength_) {
    return block_.data() + (offset - blockStart_);
  }
  blockStart_ = offset;
  blockLength_ = 0;
  if (!MoveFileTo(file_, offset)) return nullptr;
  const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(block_.size(), fileSize_ - offset));
  blockLength_ = ReadFileBytes(file_, block_.data(), want);
  ++loads_;
  return blockLength_ >= count ? block_.data() : nullptr;
}
