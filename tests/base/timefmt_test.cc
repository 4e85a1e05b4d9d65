/*
 * Checks RFC 3339 text in both directions and the compact form of durations, using instants built
 * from calendar fields.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

namespace zu::base {
namespace {

using namespace std::chrono;

// Turns the date into days since the epoch and adds the time of day, so the fields are read as
// UTC.
SysTime At(int y, unsigned m, unsigned d, int h, int mi, int s, int64_t ns) {
  return SysTime(sys_days(year(y) / month(m) / day(d)).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) +
                 nanoseconds(ns));
}

TEST(TimeFormat, Rfc3339NanoTrimsFraction) {
  EXPECT_EQ(FormatRfc3339Nano(At(2026, 12, 15, 8, 5, 9, 0)), "2026-12-15T08:05:09Z");
  // 120000000 ns is 0.120000000 s; trailing zeros are dropped, leaving .12.
  EXPECT_EQ(FormatRfc3339Nano(At(2026, 12, 15, 8, 5, 9, 120000000)), "2026-12-15T08:05:09.12Z");
  EXPECT_EQ(FormatRfc3339Nano(At(2026, 1, 2, 3, 4, 5, 1)), "2026-01-02T03:04:05.000000001Z");
  EXPECT_EQ(FormatRfc3339Nano(ZeroTime()), "0001-01-01T00:00:00Z");
  auto zero = ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, ZeroTime());
}

TEST(TimeFormat, ParseRoundTripsAndOffsets) {
  auto t = ParseRfc3339("2026-12-15T08:05:09.12Z");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, At(2026, 12, 15, 8, 5, 9, 120000000));
  auto o = ParseRfc3339("2026-12-15T16:05:09+08:00");
  ASSERT_TRUE(o.has_value());
  // 16:05:09 at +08:00 is 08:05:09 in UTC, so the offset is subtracted.
  EXPECT_EQ(*o, At(2026, 12, 15, 8, 5, 9, 0));
  // Among these are month 13, a missing zone, a point without digits and trailing text.
  for (const char* bad : {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-12-15T08:05:09", "x026-12-15T08:05:09Z",
                          "2026-12-15T08:05:09.Z", "2026-12-15T08:05:09Zjunk"}) {
    EXPECT_FALSE(ParseRfc3339(bad).has_value()) << bad;
  }
}

TEST(TimeFormat, CompactDurations) {
  // From a minute up, smaller units are written even when zero, as in 10m0s; below a second, a
  // smaller unit is used, as in 300ms.
  const std::pair<nanoseconds, std::string> cases[] = {
      {0s, "0s"},       {45s, "45s"},     {65s, "1m5s"}, {10min, "10m0s"},        {1h, "1h0m0s"},
      {1500ms, "1.5s"}, {300ms, "300ms"}, {-2s, "-2s"},  {nanoseconds(7), "7ns"}, {1h + 2min + 3s, "1h2m3s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want);
}

}  // namespace
}  // namespace zu::base
