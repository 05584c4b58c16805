/*
 * Reads a request's query as checked text and typed values. query_text_map builds on
 * query_text_pairs, so keys and values have passed the UTF-8 check in both. The read_query_value
 * overloads return nothing on success; when they return an error text, `out` is left as it was.
 */
#include "api/query.h"

#include "api/reply.h"
#include "util/number.h"
#include "util/text.h"

namespace api {

Extracted<QueryPairs> query_text_pairs(const Request& request) {
  QueryPairs pairs = query_pairs(request);
  for (const auto& [key, value] : pairs)
    if (!util::is_valid_utf8(key) || !util::is_valid_utf8(value)) return query_detail::refusal("invalid UTF-8");
  return pairs;
}

Extracted<std::map<std::string, std::string>> query_text_map(const Request& request) {
  Extracted<QueryPairs> pairs = query_text_pairs(request);
  if (!pairs) return std::move(pairs).refusal();
  std::map<std::string, std::string> map;
  // For a repeated key the later pair wins, so "a=1&a=2" gives "2", whereas MemberReader::find
  // reports it as an error.
  for (auto& [key, value] : *pairs) map[std::move(key)] = std::move(value);
  return map;
}

std::optional<std::string> read_query_value(const std::string& text, std::string& out) {
  out = text;
  return std::nullopt;
}

std::optional<std::string> read_query_value(const std::string& text, uint64_t& out) {
  util::IntParse parsed = util::parse_i64(text);
  if (!parsed.value) return std::string(util::int_parse_error_text(parsed.error));
  // The sign test catches "-0", whose value is not below zero. Parsing as a signed number also
  // limits the accepted range to 9223372036854775807, about half of what `out` could hold.
  if (*parsed.value < 0 || text.front() == '-')
    return std::string(util::int_parse_error_text(util::IntParseError::kInvalidDigit));
  out = static_cast<uint64_t>(*parsed.value);
  return std::nullopt;
}

std::optional<std::string> read_query_value(const std::string& text, bool& out) {
  if (text != "true" && text != "false") return std::string("provided string was not `true` or `false`");
  out = text == "true";
  return std::nullopt;
}

namespace query_detail {

const std::string* MemberReader::find(std::string_view name) {
  // The first error sticks: later lookups return null without replacing it, so null means an
  // absent key only while error_ is unset.
  if (error_) return nullptr;
  const std::string* found = nullptr;
  for (const auto& [key, value] : pairs_) {
    if (key != name) continue;
    if (found) {
      error_ = "duplicate field `" + std::string(name) + "`";
      return nullptr;
    }
    found = &value;
  }
  return found;
}

Response refusal(std::string_view detail) {
  return text_reply(400, "Failed to deserialize query string: " + std::string(detail));
}

}  // namespace query_detail
}  // namespace api
