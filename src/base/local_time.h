#pragma once
// The local time zone: an instant as local calendar fields with the zone's offset from UTC.
// local_time_posix.cc uses localtime_r(3).

#include <ctime>

namespace zu::base {

struct LocalTime {
  std::tm fields{};        // as localtime gives them (for strftime)
  long offsetSeconds = 0;  // east of UTC
};

LocalTime ToLocalTime(std::time_t t);

}  // namespace zu::base
