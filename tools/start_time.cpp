// ParseStartTime: digits only, read exactly, never through a floating-point conversion (which
// takes NaN, infinity, hex and exponents).
#include "tools/start_time.h"

#include <cctype>

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A run of digits at `at`, at most `most` of them counted; answers how many there were.
size_t Digits(const std::string& text, size_t at, long long& value, size_t most) {
  size_t count = 0;
  value = 0;
  while (at + count < text.size() && IsDigit(text[at + count])) {
    if (count < most) value = value * 10 + (text[at + count] - '0');
    ++count;
  }
  return count;
}

// The fraction after a decimal point at `at` (which holds the point), in 100-ns units.
std::optional<REFERENCE_TIME> Fraction(const std::string& text, size_t at) {
  REFERENCE_TIME units = 0;
  REFERENCE_TIME scale = kUnitsPerSecond;
  size_t i = at + 1;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (scale > 1) {
      scale /= 10;
      units += digit * scale;
    } else if (i == at + 8 && digit >= 5) {
      ++units;  // the eighth digit rounds; the ones after it make no difference
    }
  }
  if (i != text.size()) return std::nullopt;
  return units;
}

}  // namespace

std::optional<REFERENCE_TIME> ParseStartTime(const std::string& text) {
  long long whole = 0;
  long long seconds = 0;
  size_t at = 0;
  const size_t lead = Digits(text, 0, whole, 19);
  if (lead > 12) return std::nullopt;
  at = lead;
  if (at < text.size() && text[at] == ':') {
    // h:mm:ss
    long long minutes = 0;
    long long secs = 0;
    if (lead == 0 || Digits(text, at + 1, minutes, 2) != 2 || minutes > 59) return std::nullopt;
    at += 3;
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    if (Digits(text, at + 1, secs, 2) != 2 || secs > 59) return std::nullopt;
    at += 3;
    seconds = whole * 3600 + minutes * 60 + secs;
  } else {
    seconds = whole;
    // ".5" has no whole part, "5." no fraction digits; "." has neither and is no number.
    if (lead == 0 && (at + 1 >= text.size() || text[at] != '.' || !IsDigit(text[at + 1]))) {
      return std::nullopt;
    }
  }
  REFERENCE_TIME fraction = 0;
  if (at < text.size()) {
    if (text[at] != '.') return std::nullopt;
    std::optional<REFERENCE_TIME> parsed = Fraction(text, at);
    if (!parsed) return std::nullopt;
    fraction = *parsed;
  }
  if (seconds > kLatestStartSeconds ||
      (seconds == kLatestStartSeconds && fraction > 0)) {
    return std::nullopt;
  }
  return seconds * kUnitsPerSecond + fraction;
}
