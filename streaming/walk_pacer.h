// How the walk of a file still being written keeps time: when it looks at the file's size
// again, and what time it is, so that a test can drive both without waiting.
#pragma once

#include <chrono>

#include "platform/win32/win32.h"

// The file has settled, and its stream ends, once it has not grown for this long.
inline constexpr std::chrono::steady_clock::duration kSettleTime = std::chrono::seconds(3);
// How often the walk at the end of the file looks at its size again.
inline constexpr std::chrono::steady_clock::duration kSizeLookInterval =
    std::chrono::milliseconds(250);
// While the file grows, the graph hears of its new length at most this often.
inline constexpr std::chrono::steady_clock::duration kLengthChangeInterval =
    std::chrono::seconds(1);

class IWalkPacer {
 public:
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // Waits until the next look at the file's size is due, or until `wake` is set.
  virtual void WaitForNextLook(HANDLE wake) = 0;

 protected:
  ~IWalkPacer() = default;
};

// The clock, and a look every kSizeLookInterval.
IWalkPacer* RealWalkPacer();
