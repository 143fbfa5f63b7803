// The region size: the bit rate's quarter second within the bounds the frames and the block
// set.
#include "filter/region_size.h"

#include <algorithm>

namespace {

constexpr ULONGLONG kRegionsPerSecond = 4;
constexpr ULONGLONG kTimeUnitsPerRegion = 10'000'000 / kRegionsPerSecond;

}  // namespace

LONG RegionSizeFor(const StreamState& state, LONG regions) {
  ULONGLONG size = state.bitRate / 8 / kRegionsPerSecond;
  if (state.shortestFrame > 0) {
    const ULONGLONG shortest = static_cast<ULONGLONG>(state.shortestFrame);
    const ULONGLONG framesPerRegion = (kTimeUnitsPerRegion + shortest - 1) / shortest;
    size = std::min(size, framesPerRegion * state.largestFrame);
  }
  if (regions > 0) size = std::min(size, kMaxBlockBytes / static_cast<ULONGLONG>(regions));
  const ULONGLONG smallest = ULONGLONG{state.unitSize} + kReadWindowReserve;
  return static_cast<LONG>(std::max(size, smallest));
}
