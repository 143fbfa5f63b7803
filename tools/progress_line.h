// ProgressLine: one line on a terminal, rewritten in place, with where playback stands, the
// whole duration (both h:mm:ss) and the speed.
#pragma once

#include <ostream>

#include "platform/win32/win32.h"

class ProgressLine {
 public:
  ProgressLine(std::ostream& out, REFERENCE_TIME duration);
  // Rewrites the line for `position` and `speed` (times real time).
  void Show(REFERENCE_TIME position, double speed);
  // Ends the line as it stands, so that what follows starts on a fresh one.
  void Finish();

 private:
  std::ostream& out_;
  REFERENCE_TIME duration_;
  bool drawn_ = false;
};
