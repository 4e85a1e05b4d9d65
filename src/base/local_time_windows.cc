#include <time.h>

#include "base/local_time.h"

namespace zu::base {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  localtime_s(&out.fields, &t);
  // The C runtime has no tm_gmtoff: the offset is the local calendar time read back as if
  // it were UTC, minus the instant.
  std::tm copy = out.fields;
  out.offsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
  return out;
}

}  // namespace zu::base
