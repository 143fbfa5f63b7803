// The --start argument: a media time given as seconds or as a clock time.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/win32.h"

// The latest start accepted, in seconds: far beyond any file, and small enough that the time
// in 100-ns units fits its 64 bits.
inline constexpr long long kLatestStartSeconds = 1000000000;

// Decimal seconds with an optional fraction ("12", "12.5", ".5") or h:mm:ss with an optional
// fraction ("1:02:03.250"), as 100-ns units, digits past the seventh of the fraction rounded
// to the nearest. None for anything else: a sign, an exponent, hex, NaN, infinity, minutes
// or seconds past 59, trailing characters, or a time past kLatestStartSeconds.
std::optional<REFERENCE_TIME> ParseStartTime(const std::string& text);
