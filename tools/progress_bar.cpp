// ProgressBar: a bar of fixed width with the media time reached and the whole duration.
#include "tools/progress_bar.h"

#include <algorithm>
#include <string>

#include "tools/text.h"

namespace {
// Draws a bar of kWidth cells that returns to the start of its line on each redraw, with drawn_
// recording whether a line is still open and needs its newline.
constexpr int kWidth = 40;
}

ProgressBar::ProgressBar(std::ostream& out, REFERENCE_TIME duration)
    : out_(out), duration_(duration) {}

void ProgressBar::Show(REFERENCE_TIME position) {
  double fraction = duration_ > 0 ? static_cast<double>(position) / static_cast<double>(duration_)
                                  : 1.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Rounded down: 15 s of 60 s gives 0.25, so 10 marks, 30 blanks and 25%. A duration of 0 shows
  // as full.
  const int filled = static_cast<int>(fraction * kWidth);
  out_ << "\r[" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(kWidth - filled), ' ') << "] "
       << static_cast<int>(fraction * 100) << "%  " << MediaTimeText(position) << " / "
       << MediaTimeText(duration_) << std::flush;
  drawn_ = true;
}

void ProgressBar::Complete() {
  Show(duration_);
  Finish();
}

void ProgressBar::Finish() {
  if (drawn_) out_ << '\n';
  drawn_ = false;
}
