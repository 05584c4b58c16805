// JSON conventions. The system's JSON objects are `nlohmann::json`, whose objects keep their
// keys sorted by byte order; records whose field order is part of their format are written
// through `nlohmann::ordered_json`, which keeps insertion order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text (no blanks or line breaks). Floating-point numbers are written by format_f64
// (non-finite ones as null); invalid UTF-8 in strings is replaced, never thrown on.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Indented with two spaces.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Parses JSON text; none when it is not JSON (trailing white space is allowed).
std::optional<Json> parse_json(std::string_view text);

// A short description of a value's kind for type errors: `string "abc"`, `integer \`5\``,
// `boolean \`true\``, `null`, `sequence`, `map`, `floating point \`1.5\``.
std::string describe_json(const Json& value);

}  // namespace util
