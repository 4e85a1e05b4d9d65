/*
 * Turns nanosecond time points and durations into text, and RFC 3339 text back into time points.
 * The UTC form is computed with std::chrono, while the two local forms go through ToLocalTime and
 * a std::tm. ZeroTime ties FormatRfc3339Nano to ParseRfc3339: both handle it before their ordinary
 * date arithmetic, so the year 1 text survives a round trip. FormatDuration stands apart and uses
 * integers throughout, so no digit is lost to rounding.
 */
#include "base/timefmt.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "base/local_time.h"

namespace zu::base {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Expects 0 to 999999999. Padding to nine digits keeps the place value: 5000000 becomes
// "005000000" and then ".005".
std::string TrimmedFraction(int64_t nanos) {
  if (nanos == 0) return "";
  std::string f = fmt::format("{:09d}", nanos);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return "." + f;
}

// Reads exactly n digits and checks the bounds first, so it may be tried on a text that is too
// short. out is written only on success.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Nanosecond time points span only the years 1678 to 2262, so the zero time (year 1) is
// kept as the earliest representable instant and written out by name.
SysTime ZeroTime() { return SysTime::min(); }

std::string FormatRfc3339Nano(SysTime t) {
  if (t == ZeroTime()) return "0001-01-01T00:00:00Z";
  // floor rounds towards the past: half a second before 1970 gives the day 1969-12-31 and a rest
  // of 23:59:59.5, where truncation would leave a negative time of day.
  const auto day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day ymd(day);
  const auto rest = t - day;
  const auto secs = std::chrono::floor<seconds>(rest);
  const std::chrono::hh_mm_ss<seconds> hms(secs);
  const int64_t nanos = (rest - secs).count();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), TrimmedFraction(nanos));
}

std::string FormatLocalRfc3339(SysTime t) {
  const std::time_t tt =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  const LocalTime local = ToLocalTime(tt);
  const std::tm& tm = local.fields;
  const long off = local.offsetSeconds;
  std::string zone;
  if (off == 0) {
    zone = "Z";
  } else {
    // With the sign split off, the division works on a positive number: -12600 gives 3 and 30,
    // written "-03:30".
    const long a = off < 0 ? -off : off;
    zone = fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

std::string FormatLocal(SysTime t, const char* format) {
  const std::time_t tt =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  const LocalTime local = ToLocalTime(tt);
  char buf[128];
  // strftime returns 0 when the text and its terminator do not fit in buf, so an over-long result
  // comes back empty.
  const size_t n = std::strftime(buf, sizeof buf, format, &local.fields);
  return std::string(buf, n);
}

Result<SysTime> ParseRfc3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("parsing time \"{}\": not RFC 3339", s)); };
  int year, month, day, hour, minute, sec;
  // The size test must stay ahead of the fixed indexes that follow it. 20 is the length of the
  // shortest form, "2006-01-02T15:04:05Z".
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
      !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, hour) || s[13] != ':' ||
      !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, sec)) {
    return bad();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int64_t scale = 100000000;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first digit counts 100000000 ns, so ".5" gives 500000000. After nine digits scale is
      // 0, and further digits are consumed but dropped.
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  if (pos >= s.size()) return bad();
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om)) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // Second 60 is let through, as RFC 3339 allows for leap seconds; the sum below carries it into
  // the next minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || sec > 60) return bad();
  // Must come before the range check, which would refuse year 1.
  if (year == 1 && month == 1 && day == 1 && hour == 0 && minute == 0 && sec == 0 && nanos == 0 && offset == 0)
    return ZeroTime();
  // These years lie wholly within a 64-bit nanosecond count, with room to spare for the offset at
  // either end.
  if (year < 1678 || year > 2261) return Fail(fmt::format("parsing time \"{}\": year out of range", s));
  // Subtracting the offset gives UTC: 08:00+08:00 becomes 00:00Z.
  SysTime t = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(sec) +
              nanoseconds(nanos) - seconds(offset);
  return t;
}

std::string FormatDuration(nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign;
  // Negating the smallest int64_t would overflow, so 1 is added before the negation and again
  // afterwards, in unsigned arithmetic.
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (n < 0) sign = "-";
  if (u < 1000000000ULL) {
    // Below a second: the largest unit that keeps an integer part.
    const char* unit;
    uint64_t div;
    if (u < 1000ULL) {
      return sign + fmt::format("{}ns", u);
    } else if (u < 1000000ULL) {
      unit = "µs", div = 1000ULL;
    } else {
      unit = "ms", div = 1000000ULL;
    }
    std::string frac = fmt::format("{}", u % div);
    // Restores the leading zeros of the remainder: 1050 ns leaves 50, padded to "050" and trimmed
    // to "05", for "1.05µs".
    std::string pad(std::to_string(div).size() - 1 - frac.size(), '0');
    frac = pad + frac;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return sign + fmt::format("{}{}{}{}", u / div, frac.empty() ? "" : ".", frac, unit);
  }
  const uint64_t totalSec = u / 1000000000ULL;
  std::string frac = fmt::format("{:09d}", u % 1000000000ULL);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  const std::string secs = fmt::format("{}{}{}s", totalSec % 60, frac.empty() ? "" : ".", frac);
  const uint64_t mins = totalSec / 60;
  if (mins == 0) return sign + secs;
  const uint64_t hours = mins / 60;
  if (hours == 0) return sign + fmt::format("{}m{}", mins % 60, secs);
  // Hours are the largest unit and do not roll over into days: 90000 s gives "25h0m0s".
  return sign + fmt::format("{}h{}m{}", hours, mins % 60, secs);
}

}  // namespace zu::base
