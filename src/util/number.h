// Number texts shared by the YAML and JSON writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The shortest text that reads back as the same finite double: plain decimal for magnitudes from
// 1e-5 up to below 1e16, whole numbers keeping ".0" (5.0, 0.0, -0.0), otherwise exponent form
// with "e" and no plus sign (1e16, 1.5e-7). Callers handle infinity and NaN themselves.
std::string format_f64(double value);

// The shortest decimal text without exponent, and without a fraction when whole:
// 1.0 -> "1", 2.5 -> "2.5", 1e21 -> "1000000000000000000000". For finite values.
std::string format_f64_plain(double value);

// Reads a decimal floating-point number the way users type one: optional sign, digits with
// optional fraction and exponent, or the words inf, infinity and nan in any letter case.
// The whole text must be used; no white space is skipped.
std::optional<double> parse_f64(std::string_view text);

// Reads an optional "+" or "-" followed by decimal digits only.
enum class IntParseError { kEmpty, kInvalidDigit, kPosOverflow, kNegOverflow };
struct IntParse {
  std::optional<long long> value;
  IntParseError error = IntParseError::kEmpty;
};
IntParse parse_i64(std::string_view text);

// The texts users see for the errors of parse_i64: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
const char* int_parse_error_text(IntParseError error);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hex_digit_value(char c);

}  // namespace util
