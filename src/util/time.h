// UTC timestamps in RFC 3339, as every record of the program writes them: the fewest fraction
// digits that keep the value (none, 3, 6 or 9) and either "Z" or "+00:00" as the record asks.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using SystemTime = std::chrono::system_clock::time_point;

enum class UtcSuffix { kZ, kOffset };  // "Z" or "+00:00"

// "2026-12-17T04:03:41Z", "2026-12-17T04:03:41.120+00:00", "...41.000001Z".
std::string format_rfc3339(SystemTime when, UtcSuffix suffix);

// Reads an RFC 3339 timestamp with any offset ("Z", "z", "+hh:mm", "-hh:mm") and up to nine
// fraction digits; none when the text is not one.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// `when` in UTC, in whole seconds, through a strftime pattern ("%Y-%m.jsonl", "%Y%m%dT%H%M%SZ").
std::string format_utc(SystemTime when, const char* pattern);

// The current time in UTC with the given suffix.
std::string now_rfc3339(UtcSuffix suffix);

}  // namespace util
