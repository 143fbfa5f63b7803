// ProgressBar: one line on a terminal, redrawn in place, showing how far a stream has got.
#pragma once

#include <ostream>

#include "platform/win32/win32.h"

class ProgressBar {
 public:
  ProgressBar(std::ostream& out, REFERENCE_TIME duration);
  // Redraws the line for `position` (media time reached).
  void Show(REFERENCE_TIME position);
  // Draws the whole bar, the stream having ended (per-frame times can fall a little short
  // of the duration), and ends the line.
  void Complete();
  // Ends the line as it stands, so that what follows starts on a fresh one.
  void Finish();

 private:
  std::ostream& out_;
  REFERENCE_TIME duration_;
  bool drawn_ = false;
};
