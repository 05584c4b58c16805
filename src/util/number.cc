/*
 * Converts doubles to and from text, and parses integers and hex digits, with the same result in
 * each thread because no state is kept. Both formatters take the shortest digits and exponent from
 * shortest_digits and let place_point set the decimal point; format_f64 switches to exponent form
 * outside its plain range. The parsers check the grammar themselves and report failure through
 * their return value, so nothing here throws on malformed input.
 */
#include "util/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace util {
namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2d3... x 10^(exponent+1)
// written as d1.d2d3... e exponent.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading zeros; "0" for zero
  int exponent = 0;
};

// Splits the scientific text of to_chars: -1500 gives "-1.5e+03", which becomes negative, digits
// "15" and exponent 3. Infinity and NaN have no such form, so callers must pass finite values.
Digits shortest_digits(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  Digits out;
  if (!text.empty() && text[0] == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  for (char c : mantissa)
    if (c != '.') out.digits.push_back(c);
  // The copy into a string supplies the terminator atoi needs, and atoi accepts the plus sign and
  // leading zero of "+03".
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return out;
}

// Writes digits d1d2...dn with the decimal point after position `point` (may be <= 0 or > n).
std::string place_point(const std::string& digits, int point, bool keep_fraction) {
  std::string out;
  int n = static_cast<int>(digits.size());
  // 0.00015 has digits "15" and point -3, so three zeros go between "0." and the digits.
  if (point <= 0) {
    out = "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // 1500 has digits "15" and point 4: two zeros are added, then ".0" if a fraction is kept.
    out = digits;
    out.append(static_cast<size_t>(point - n), '0');
    if (keep_fraction) out += ".0";
  } else {
    // 12.5 has digits "125" and point 2, giving "12" and "5" around the point.
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string format_f64(double value) {
  // Negative zero compares equal to 0, so only signbit can tell the two apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  Digits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  // The point goes one place after the exponent: 1e-5 is still written 0.00001, while 1e16 takes
  // the other branch.
  if (d.exponent >= -5 && d.exponent < 16) {
    out += place_point(d.digits, d.exponent + 1, true);
  } else {
    out += d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    out += "e" + std::to_string(d.exponent);
  }
  return out;
}

std::string format_f64_plain(double value) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  Digits d = shortest_digits(value);
  return (d.negative ? "-" : "") + place_point(d.digits, d.exponent + 1, false);
}

std::optional<double> parse_f64(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Folds ASCII capitals in the input only, so `word` must be given in lower case.
  auto equals_word = [&](std::string_view word) {
    if (body.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = body[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (equals_word("inf") || equals_word("infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_word("nan")) return std::numeric_limits<double>::quiet_NaN();

  // Digits, optional fraction, optional exponent; at least one digit in the mantissa.
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  // Refuses "", "." and "e5" but lets "5." and ".5" through. It also stops spellings that
  // from_chars would take by itself, such as "nan(1)".
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    // "1e" and "1e+" are refused instead of being read as 1.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  // from_chars refuses a leading "+"; the sign was taken off above.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves value untouched on a range error, so the text is parsed a second time: 1e999
  // becomes infinity.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as strtod does.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied last, to a magnitude that is never negative, so "-0" yields -0.0.
  return negative ? -value : value;
}

IntParse parse_i64(std::string_view text) {
  IntParse out;
  if (text.empty()) return out;
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone sign counts as an invalid digit; kEmpty is kept for text with no characters at all.
  if (digits.empty()) {
    out.error = IntParseError::kInvalidDigit;
    return out;
  }
  // Accumulate negatively so that the minimum fits; digits are checked in order, so the first
  // problem met from the left decides the error.
  long long value = 0;
  const long long min = std::numeric_limits<long long>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      out.error = IntParseError::kInvalidDigit;
      return out;
    }
    int d = c - '0';
    // Both tests run before the arithmetic, so nothing overflows. The first guards value * 10; the
    // second compares with min + d because value * 10 - d might not fit. At -922337203685477580 a
    // next digit of 8 lands exactly on the minimum and passes, while 9 is refused.
    if (value < min / 10 || value * 10 < min + d) {
      out.error = negative ? IntParseError::kNegOverflow : IntParseError::kPosOverflow;
      return out;
    }
    value = value * 10 - d;
  }
  if (!negative) {
    // "9223372036854775808" gets this far because its negative fits; negating it would overflow.
    if (value == min) {
      out.error = IntParseError::kPosOverflow;
      return out;
    }
    value = -value;
  }
  // On success error still reads kEmpty, so callers must test value before looking at error.
  out.value = value;
  return out;
}

const char* int_parse_error_text(IntParseError error) {
  switch (error) {
    case IntParseError::kEmpty:
      return "cannot parse integer from empty string";
    case IntParseError::kInvalidDigit:
      return "invalid digit found in string";
    case IntParseError::kPosOverflow:
      return "number too large to fit in target type";
    case IntParseError::kNegOverflow:
      return "number too small to fit in target type";
  }
  // Reached only by a value that is none of the enumerators.
  return "invalid digit found in string";
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace util
