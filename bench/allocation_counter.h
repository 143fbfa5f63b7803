// Counts the calls to the global operator new made anywhere in the process (every thread, the
// filter's code included), so that a benchmark can report allocations per frame.
#pragma once

#include <cstdint>

struct AllocationCount {
  uint64_t calls = 0;
  uint64_t bytes = 0;
};

// The totals since the process started.
AllocationCount AllocationsSoFar();

inline AllocationCount operator-(const AllocationCount& later, const AllocationCount& earlier) {
  return {later.calls - earlier.calls, later.bytes - earlier.bytes};
}
