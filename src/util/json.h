// JSON conventions. The system's JSON objects are `nlohmann::json`, whose objects keep their
// keys sorted by byte order; records whose field order is part of their format are written
// through `nlohmann::ordered_json`, which keeps insertion order.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text (no blanks or line breaks). Floating-point numbers are written by format_f64
// (non-finite ones as null); invalid UTF-8 in strings is replaced, never thrown on.
// `capacity`: the bytes to make room for at once (a large text grown piece by piece is copied
// many times).
std::string to_compact(const Json& value, size_t capacity = 0);
std::string to_compact(const OrderedJson& value);
// Compact text with every object's keys in byte order, as the value converted to Json would be
// written, without building that copy; `capacity` as for to_compact.
std::string to_compact_sorted(const OrderedJson& value, size_t capacity = 0);

// Indented with two spaces.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Parses JSON text; none when it is not JSON (trailing white space is allowed).
std::optional<Json> parse_json(std::string_view text);

// JSON text parsed while noting the first key that one object names twice, which the parser
// itself settles silently by keeping the last. Only the objects at `object_depth` are watched
// (1: the top-level object; 2: the objects directly inside the top-level value), and only keys
// that `watched` accepts count. None when the text is not JSON.
struct JsonWithDuplicates {
  Json value;
  std::optional<std::string> duplicate_key;
};
std::optional<JsonWithDuplicates> parse_json_noting_duplicates(std::string_view text, int object_depth,
                                                               const std::function<bool(std::string_view)>& watched);
// The same, failing with the parser's message when the text is not JSON ("parse error at line 1,
// column 2: syntax error while parsing value - invalid literal; last read: '{x'").
Result<JsonWithDuplicates> read_json_noting_duplicates(std::string_view text, int object_depth,
                                                       const std::function<bool(std::string_view)>& watched);

// The message of a JSON library error without its bracketed id: "[json.exception.parse_error.101]
// parse error at ..." gives "parse error at ...".
std::string json_error_text(std::string_view what);

// The value when it is a JSON integer that is not negative (parsed text stores those unsigned,
// values built in code may hold them signed); none for every other value, fractions included.
std::optional<uint64_t> as_unsigned(const Json& value);

// A short description of a value's kind for type errors: `string "abc"`, `integer \`5\``,
// `boolean \`true\``, `null`, `sequence`, `map`, `floating point \`1.5\``.
std::string describe_json(const Json& value);

}  // namespace util
