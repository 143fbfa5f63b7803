// The open walk's steps, one for each format.
#include "formats/stream_walk.h"

#include <algorithm>

#include "formats/aac_reader.h"
#include "formats/adts_walk.h"
#include "formats/amr_reader.h"
#include "formats/id3_tag.h"

namespace {

// Whether the `count` bytes at `offset` are all zero; a frame's bytes lie within one block.
bool IsAllZero(FileBlockReader& blocks, DWORD offset, DWORD count) {
  if (count == 0) return true;
  const BYTE* bytes = blocks.At(offset, count);
  return bytes != nullptr && std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}

}  // namespace

void StreamWalk::Begin(StreamState& state) {
  *this = StreamWalk{};
  index_ = &state.seekIndex;
  amr_ = state.isAmr ? &AmrFormatOf(state) : nullptr;
  totals_.begin = state.isAmr ? AmrFirstFrameOffset(state) : state.firstFrameOffset;
  totals_.end = state.streamEnd;
  totals_.fileSize = state.fileSize;
  totals_.reached = totals_.begin;
  totals_.lastFrameEnd = totals_.begin;
  offset_ = totals_.begin;
  if (totals_.end <= totals_.begin) totals_.ended = true;
}

void StreamWalk::Extend(DWORD fileSize) {
  if (totals_.settled || fileSize <= totals_.fileSize) return;
  // What came is the stream's: a file being written has no tags after its frames yet.
  totals_.end += fileSize - totals_.fileSize;
  totals_.fileSize = fileSize;
  totals_.ended = false;
  totals_.growing = true;
  // The block reader knows the file's old size; a new one reads up to the new.
  blocks_.reset();
}

void StreamWalk::Settle() {
  if (totals_.settled) return;
  if (blocks_ == nullptr && file_ != nullptr) {
    blocks_ = std::make_unique<FileBlockReader>(file_, totals_.end);
  }
  if (amr_ != nullptr && totals_.growing && offset_ < totals_.end && blocks_ != nullptr) {
    // The frame the end cuts through, which the walk of a growing file left uncounted.
    totals_.growing = false;
    StepAmr(ULONGLONG{totals_.end});
    totals_.growing = true;
  }
  totals_.ended = true;
  totals_.settled = true;
  totals_.reached = static_cast<DWORD>(std::min<ULONGLONG>(offset_, totals_.end));
  index_->Cover(totals_.reached, totals_.frames, totals_.duration);
}

bool StreamWalk::Step(HANDLE file, DWORD bytes, DWORD blockBytes) {
  if (totals_.ended) return true;
  if (blocks_ == nullptr || file != file_) {
    blocks_ = std::make_unique<FileBlockReader>(file, totals_.end, blockBytes);
    file_ = file;
  }
  blocks_->SetBlockBytes(blockBytes);
  const ULONGLONG stop = offset_ + bytes;
  if (amr_ != nullptr) {
    StepAmr(stop);
  } else {
    StepAac(stop);
  }
  totals_.reached = static_cast<DWORD>(std::min<ULONGLONG>(offset_, totals_.end));
  index_->Cover(totals_.reached, totals_.frames, totals_.duration);
  return totals_.ended;
}

void StreamWalk::RunToEnd(HANDLE file) {
  const DWORD block = LargestBlock();
  while (!Step(file, 0xFFFFFFFFu, block)) {
  }
}

void StreamWalk::StepAmr(ULONGLONG stop) {
  // Zero bytes read as frames of the lowest mode, so a file padded with zeros after its last
  // frame (space reserved by a recorder, a download that set its size first) would seem to go
  // on for hours: the stream ends with the last frame that holds a byte other than zero. No
  // encoder writes a frame of zeros alone, whose header also marks it as damaged.
  const AmrFormat& format = *amr_;
  const DWORD end = totals_.end;
  while (offset_ < end && offset_ < stop) {
    const DWORD offset = static_cast<DWORD>(offset_);
    const BYTE* header = blocks_->At(offset, 1);
    if (header == nullptr) {
      // The file shrank under the walk.
      totals_.ended = true;
      return;
    }
    if (allFrames_ % kAmrSeekSpacing == 0) {
      pending_ = SeekPoint{offset, allFrames_, REFERENCE_TIME{allFrames_} * kAmrFrameDuration};
      pointPending_ = true;
    }
    const BYTE headerByte = *header;
    // In a file still being written, a frame that the current end cuts through is no frame
    // yet: the walk waits before it for the rest.
    if (totals_.growing && AmrFrameBytes(format, headerByte) > end - offset_) {
      break;
    }
    ++allFrames_;
    // A last frame cut short by the end of the file still counts as one.
    const DWORD length = static_cast<DWORD>(
        std::min<ULONGLONG>(AmrFrameBytes(format, headerByte), end - offset_));
    if (headerByte != 0 || !IsAllZero(*blocks_, offset + 1, length - 1)) {
      const uint32_t type = AmrFrameType(headerByte);
      if (totals_.firstSpeechType < 0 && IsAmrSpeechType(format, type)) {
        totals_.firstSpeechType = static_cast<int>(type);
      }
      if (pointPending_) {
        index_->push_back(pending_);
        pointPending_ = false;
      }
      totals_.frames = allFrames_;
      totals_.lastFrameEnd = offset + length;
      totals_.largest = std::max<ULONG>(totals_.largest, length);
    }
    offset_ += AmrFrameBytes(format, headerByte);
  }
  totals_.frameBytes = totals_.lastFrameEnd - totals_.begin;
  totals_.duration = REFERENCE_TIME{totals_.frames} * kAmrFrameDuration;
  totals_.shortest = kAmrFrameDuration;
  if (offset_ >= end || (totals_.growing && offset_ < end && offset_ < stop)) {
    totals_.ended = true;
  }
}

void StreamWalk::StepAac(ULONGLONG stop) {
  // Every frame the reading will deliver, timed as reading times them. The duration is where
  // the last frame stops. The bytes of the frames found give the bit rate: tags, damage and
  // whatever follows the last frame (a file padded to a size reserved in advance) are not the
  // stream's.
  const DWORD end = totals_.end;
  FileBlockReader& blocks = *blocks_;
  while (offset_ < stop) {
    const DWORD offset = static_cast<DWORD>(offset_);
    const BYTE* header =
        end - offset >= kAdtsHeaderBytes ? blocks.At(offset, kAdtsHeaderBytes) : nullptr;
    if (header != nullptr && IsAdtsStreamFrame(header, offset, end)) {
      if (totals_.frames % kAacSeekSpacing == 0 || resumed_) {
        index_->push_back({offset, totals_.frames, clock_.Now(), clock_});
      }
      resumed_ = false;
      REFERENCE_TIME start = 0;
      REFERENCE_TIME frameStop = 0;
      clock_.Advance(AdtsSampleCount(header), AdtsSampleRate(header), &start, &frameStop);
      ++totals_.frames;
      const DWORD length = AdtsFrameLength(header);
      totals_.frameBytes += length;
      totals_.largest = std::max(totals_.largest, ULONG{length});
      const REFERENCE_TIME span = frameStop - start;
      if (totals_.shortest == 0 || span < totals_.shortest) totals_.shortest = span;
      offset_ += length;
      totals_.lastFrameEnd = static_cast<DWORD>(offset_);
      totals_.duration = clock_.Now();
      continue;
    }
    // The end of the stream, or the file shrank under the walk.
    if (end - offset < kAdtsMinimumTail || header == nullptr) {
      totals_.ended = true;
      return;
    }
    // In a file still being written, a frame that the current end cuts through is no frame
    // yet, and no damage either: the walk waits at it for the rest.
    if (totals_.growing && IsAdtsFrameStart(header) && AdtsFrameLength(header) > end - offset) {
      totals_.ended = true;
      return;
    }
    // A tag between frames (files joined end to end, or segments that each begin with one)
    // is stepped over whole, as the tags around the stream are: nothing in it is a frame.
    if (const DWORD tag = Id3v2TagsAt(blocks, offset, end); tag != 0) {
      offset_ += tag;
      resumed_ = true;
      continue;
    }
    DWORD next = 0;
    if (!FindAdtsResync(blocks, end, offset + 1, &next)) {
      totals_.ended = true;
      return;
    }
    offset_ = next;
    resumed_ = true;
  }
}
