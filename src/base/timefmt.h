#pragma once
// Time texts: RFC 3339 in UTC with trimmed fractions, and compact durations.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::base {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "2006-01-02T15:04:05.999999999Z": up to nine fraction digits, trailing zeros dropped,
// no fraction on a whole second. Year 1 gives "0001-01-01T00:00:00Z".
std::string FormatRfc3339Nano(SysTime t);
// The same instant in the local time zone with its offset ("+08:00"), seconds only.
std::string FormatLocalRfc3339(SysTime t);
// The instant in the local time zone, formatted with strftime's `format` ("%Y-%m-%d %H:%M").
std::string FormatLocal(SysTime t, const char* format);
// Parses RFC 3339 with an optional fraction and a "Z" or numeric offset.
Result<SysTime> ParseRfc3339(std::string_view text);
// The zero time, written "0001-01-01T00:00:00Z" (held as the earliest representable instant).
SysTime ZeroTime();

// "0s", "45s", "1m5s", "10m0s", "1h0m0s", "1.5s", "300ms".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace zu::base
