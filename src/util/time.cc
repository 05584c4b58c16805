/*
 * Converts between system clock time points and UTC text. Formatting rounds down to a whole
 * second, breaks that into calendar fields with gmtime_r into a local struct, and adds any
 * remaining fraction separately. Parsing goes left to right: date and time at fixed positions,
 * then an optional fraction, then a required offset, giving no value at the first mismatch. No
 * state is kept between calls.
 */
#include "util/time.h"

#include <cstdio>
#include <ctime>

namespace util {
namespace {

using namespace std::chrono;

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// Reads exactly `count` digits at `pos`; -1 when any is missing.
long read_digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = digit(text[pos + i]);
    if (d < 0) return -1;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::string format_rfc3339(SystemTime when, UtcSuffix suffix) {
  auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  // Floor, unlike a cast, rounds down before 1970 too, so the remainder is never negative: -0.5 s
  // becomes second -1 plus 500000000 ns.
  auto secs = floor<seconds>(since_epoch);
  long long nanos = (since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buffer, static_cast<size_t>(n));
  if (nanos != 0) {
    // The coarsest exact unit wins: 120000000 ns gives ".120", 1000 ns gives ".000001".
    if (nanos % 1000000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  out += suffix == UtcSuffix::kZ ? "Z" : "+00:00";
  return out;
}

std::optional<SystemTime> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  long year = read_digits(text, 0, 4), month = read_digits(text, 5, 2), day = read_digits(text, 8, 2);
  long hour = read_digits(text, 11, 2), minute = read_digits(text, 14, 2), second = read_digits(text, 17, 2);
  // Second 60 is let through for leap seconds; the upper bound of the day waits for ymd.ok(),
  // which knows month lengths and leap years.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return std::nullopt;
  // A second that was read proves the text has at least 19 characters, so these indexes are in
  // range; keep this after the check above.
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  year_month_day ymd{std::chrono::year(static_cast<int>(year)), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;

  size_t pos = 19;
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && digit(text[pos]) >= 0) {
      // Digits past the ninth are consumed but dropped, which truncates the value.
      if (digits < 9) nanos = nanos * 10 + digit(text[pos]);
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".12" reads as 12 and, after seven multiplications,
    // is 120000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  long offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    long oh = read_digits(text, pos + 1, 2), om = read_digits(text, pos + 4, 2);
    if (oh < 0 || om < 0 || pos + 3 >= text.size() || text[pos + 3] != ':') return std::nullopt;
    offset_minutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00. Second 60 rolls into the next
  // minute.
  auto at = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset_minutes);
  return SystemTime(duration_cast<SystemTime::duration>(at.time_since_epoch() + nanoseconds(nanos)));
}

std::string format_utc(SystemTime when, const char* pattern) {
  std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[128];
  // strftime returns 0 when the result does not fit the buffer, so the caller then gets an empty
  // string.
  size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

std::string now_rfc3339(UtcSuffix suffix) { return format_rfc3339(system_clock::now(), suffix); }

}  // namespace util
