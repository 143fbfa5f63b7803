// The seek index's growth and its two look-ups.
#include "formats/seek_index.h"

#include <new>

namespace {

// Binary search over the points [0, count) of an index that may grow meanwhile: the first
// point for which `after(point)` holds, or count.
template <typename After>
size_t FirstWhere(const SeekIndex& index, size_t count, After after) {
  // `after` must be false up to some point and true from there on; file order gives that for times
  // and offsets.
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (after(index[mid])) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace

bool SeekIndex::push_back(const SeekPoint& point) {
  const size_t count = count_.load(std::memory_order_relaxed);
  // Point 64, for example, has biased index 128, so it opens chunk 1 at slot 0.
  const Place place = PlaceOf(count);
  if (place.chunk >= kChunks) return false;
  if (place.slot == 0 && !chunks_[place.chunk]) {
    chunks_[place.chunk].reset(new (std::nothrow) SeekPoint[kFirstChunk << place.chunk]);
    if (!chunks_[place.chunk]) return false;
  }
  chunks_[place.chunk][place.slot] = point;
  // The release store comes after the point and its chunk pointer are written, so a reader that
  // acquires the new count sees both.
  count_.store(count + 1, std::memory_order_release);
  return true;
}

void SeekIndex::clear() {
  count_.store(0, std::memory_order_release);
  Cover(0, 0, 0);
  for (auto& chunk : chunks_) chunk.reset();
}

const SeekPoint* SeekIndex::LastAtOrBefore(REFERENCE_TIME time) const {
  // One load bounds both the search and the answer, even if the walk appends meanwhile.
  const size_t count = size();
  if (count == 0) return nullptr;
  const size_t after =
      FirstWhere(*this, count, [time](const SeekPoint& point) { return point.time > time; });
  // With times 0, 10 and 20, a `time` of 10 gives `after` 2 and so point 1.
  return &(*this)[after == 0 ? 0 : after - 1];
}

const SeekPoint* SeekIndex::FirstAfter(DWORD offset) const {
  const size_t count = size();
  const size_t after =
      FirstWhere(*this, count, [offset](const SeekPoint& point) { return point.offset > offset; });
  return after == count ? nullptr : &(*this)[after];
}
