/*
 * Checks the conversions between text and numbers against literal expected results: doubles
 * written in two styles, then text read back as a double or a 64-bit integer. Each test stands
 * alone and shares no state, so a failure points at one conversion.
 */
#include "util/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace util {
namespace {

TEST(NumberTest, FormatF64UsesTheShortestRoundTripForm) {
  // Whole values keep a ".0". The neighbours 9999999999999998.0 and 1e16 pin where large values
  // switch to an exponent, and 0.00001 stays plain while 1.5e-7 does not.
  const std::pair<double, const char*> cases[] = {
      {5, "5.0"},
      {0, "0.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {123456789012345.0, "123456789012345.0"},
      {0.1, "0.1"},
      {1e300, "1e300"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f64(value), text);
}

TEST(NumberTest, FormatF64PlainNeverUsesAnExponent) {
  EXPECT_EQ(format_f64_plain(1.0), "1");
  EXPECT_EQ(format_f64_plain(2.5), "2.5");
  EXPECT_EQ(format_f64_plain(1e21), "1000000000000000000000");
  EXPECT_EQ(format_f64_plain(-0.001), "-0.001");
}

TEST(NumberTest, ParseF64AcceptsDecimalFormsAndWords) {
  EXPECT_EQ(parse_f64("7"), 7.0);
  EXPECT_EQ(parse_f64("-1.5e3"), -1500.0);
  EXPECT_EQ(parse_f64("+.5"), 0.5);
  EXPECT_EQ(parse_f64("5."), 5.0);
  EXPECT_EQ(parse_f64("INF"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_f64("-Infinity"), -std::numeric_limits<double>::infinity());
  // NaN is unequal even to itself, so an equality check would fail on a correct result.
  EXPECT_TRUE(std::isnan(*parse_f64("nan")));
  // Overflow is not a parse failure: the value becomes infinity.
  EXPECT_EQ(parse_f64("1e999"), std::numeric_limits<double>::infinity());
  for (const char* bad : {"", " 7", "seven", "1e", ".", "0x10", "1,5", "--1"}) EXPECT_FALSE(parse_f64(bad)) << bad;
}

TEST(NumberTest, ParseI64ReportsEachFailure) {
  EXPECT_EQ(parse_i64("+45").value, 45);
  // The minimum's magnitude is one more than the maximum, so it cannot be parsed as a positive
  // number and then negated.
  EXPECT_EQ(parse_i64("-9223372036854775808").value, std::numeric_limits<long long>::min());
  EXPECT_EQ(parse_i64("9223372036854775807").value, std::numeric_limits<long long>::max());
  const std::pair<const char*, const char*> failures[] = {
      {"", "cannot parse integer from empty string"},
      {"-", "invalid digit found in string"},
      {"30s", "invalid digit found in string"},
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
  };
  for (const auto& [text, message] : failures) {
    IntParse parsed = parse_i64(text);
    EXPECT_FALSE(parsed.value) << text;
    EXPECT_STREQ(int_parse_error_text(parsed.error), message) << text;
  }
}

}  // namespace
}  // namespace util
