// ProgressLine: "\r  0:01:23 / 10:00:00  1.0x", padded so that a shorter line covers a longer.
#include "tools/progress_line.h"

#include <cstdio>
#include <string>

namespace {

// Formats 100-ns times as h:mm:ss, whole seconds rounded down and negative times shown as zero:
// 834,000,000 units are 83 s, so 0:01:23.
std::string Clock(REFERENCE_TIME time) {
  const long long seconds = time > 0 ? time / 10'000'000 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, REFERENCE_TIME duration)
    : out_(out), duration_(duration) {}

void ProgressLine::Show(REFERENCE_TIME position, double speed) {
  char text[96];
  // The three trailing blanks wipe what is left of a line up to three characters longer, as when
  // 10.0x drops to 9.5x.
  std::snprintf(text, sizeof text, "\r%s / %s  %.1fx   ", Clock(position).c_str(),
                Clock(duration_).c_str(), speed);
  out_ << text << std::flush;
  drawn_ = true;
}

void ProgressLine::Finish() {
  if (drawn_) out_ << '\n' << std::flush;
  drawn_ = false;
}
