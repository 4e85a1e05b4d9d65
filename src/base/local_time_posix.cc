#include <time.h>

#include "base/local_time.h"

namespace zu::base {

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  localtime_r(&t, &out.fields);
  out.offsetSeconds = out.fields.tm_gmtoff;
  return out;
}

}  // namespace zu::base
