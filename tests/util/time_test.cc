/*
 * Checks UTC timestamps in both directions: clock values are formatted as RFC 3339 text or through
 * a pattern, and text is parsed back to the same instant. One fixed second with varying fractions
 * serves most cases, so differences come from the fraction or the offset.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace util {
namespace {

using namespace std::chrono;

SystemTime at(long long seconds, long long nanos) {
  // The sum is in nanoseconds; the cast fits it to the system clock's own tick, which may be
  // coarser.
  return SystemTime(duration_cast<SystemTime::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

TEST(TimeTest, FormatsWithTheFewestFractionDigits) {
  const long long t = 1797480221;  // 2026-12-17T04:03:41Z
  EXPECT_EQ(format_rfc3339(at(t, 0), UtcSuffix::kZ), "2026-12-17T04:03:41Z");
  // Fractions come in groups of three digits, so 120 milliseconds keeps its trailing zero as .120.
  EXPECT_EQ(format_rfc3339(at(t, 120000000), UtcSuffix::kOffset), "2026-12-17T04:03:41.120+00:00");
  EXPECT_EQ(format_rfc3339(at(t, 1000), UtcSuffix::kZ), "2026-12-17T04:03:41.000001Z");
  EXPECT_EQ(format_rfc3339(at(t, 123456789), UtcSuffix::kZ), "2026-12-17T04:03:41.123456789Z");
  EXPECT_EQ(format_rfc3339(at(0, 0), UtcSuffix::kZ), "1970-01-01T00:00:00Z");
}

TEST(TimeTest, ParsesWhatItWritesAndOtherOffsets) {
  for (long long nanos : {0LL, 120000000LL, 1000LL, 123456789LL}) {
    SystemTime when = at(1797480221, nanos);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(when, UtcSuffix::kZ)), when);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(when, UtcSuffix::kOffset)), when);
  }
  // The offset is subtracted: 06:03:41 at +02:00 is 04:03:41 UTC.
  EXPECT_EQ(parse_rfc3339("2026-12-17T06:03:41+02:00"), at(1797480221, 0));
  EXPECT_EQ(parse_rfc3339("2026-12-17T04:03:41.5z"), at(1797480221, 500000000));
}

TEST(TimeTest, RejectsMalformedTimestamps) {
  // Some of these have the right shape but name no real date, such as February 30 or month 13.
  for (const char* text : {"", "2026-12-17", "2026-12-17T04:03:41", "2026-02-30T00:00:00Z", "2026-12-17T04:03:41.Z",
                           "2026-12-17T04:03:41Zjunk", "2026-13-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace util

namespace util {
namespace {

TEST(TimeTest, FormatsUtcThroughAPattern) {
  // The 999 milliseconds must be dropped, not rounded up to second 42.
  SystemTime when = SystemTime(std::chrono::seconds(1797480221)) + std::chrono::milliseconds(999);
  EXPECT_EQ(format_utc(when, "%Y-%m.jsonl"), "2026-12.jsonl");
  EXPECT_EQ(format_utc(when, "%Y%m%dT%H%M%SZ"), "20261217T040341Z");
}

}  // namespace
}  // namespace util
