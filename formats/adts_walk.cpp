// The search for the next frame after lost sync.
#include "formats/adts_walk.h"

bool FindAdtsResync(FileBlockReader& blocks, DWORD fileSize, DWORD from, DWORD* found) {
  for (DWORD at = from; at < fileSize && fileSize - at >= kAdtsMinimumTail; ++at) {
    const BYTE* header = blocks.At(at, kAdtsHeaderBytes);
    if (header == nullptr) return false;
    if (!IsAdtsStreamFrame(header, at, fileSize)) continue;
    const DWORD length = AdtsFrameLength(header);
    if (length == fileSize - at) {
      *found = at;
      return true;
    }
    if (fileSize - at - length < 2) continue;
    // Asking for the whole frame and the next two bytes keeps the block on this candidate,
    // so the scan goes on without reloading.
    const BYTE* frame = blocks.At(at, length + 2);
    if (frame == nullptr) return false;
    if (HasAdtsSync(frame + length)) {
      *found = at;
      return true;
    }
  }
  return false;
}
