// Reading a request's query string into a record, the way json_body.h reads a body: the record
// lists its members once, values are converted from their text, unknown keys are ignored, and a
// known key given twice is refused. A query whose keys and values are not all UTF-8 once decoded
// cannot be read at all and is refused, also by the readers of the query as a map.
//
//   struct HistoryQuery {
//     std::string id;
//     std::optional<uint64_t> limit;
//     template <class Members> void members(Members& m) { m.required("id", id); m.optional("limit", limit); }
//   };
//   Extracted<HistoryQuery> query = query_record<HistoryQuery>(request);
//
// Refusal: 400 "Failed to deserialize query string: {detail}", with details such as
// "missing field `id`", "invalid digit found in string" or "invalid UTF-8".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/extract.h"

namespace api {

// Conversions of one query value; the error says why the text does not fit.
std::optional<std::string> read_query_value(const std::string& text, std::string& out);
std::optional<std::string> read_query_value(const std::string& text, uint64_t& out);
std::optional<std::string> read_query_value(const std::string& text, bool& out);

namespace query_detail {

class MemberReader {
 public:
  explicit MemberReader(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  template <class T>
  void required(std::string_view name, T& out) {
    if (const std::string* text = find(name))
      convert(*text, out);
    else if (!error_)
      error_ = "missing field `" + std::string(name) + "`";
  }
  template <class T>
  void optional(std::string_view name, std::optional<T>& out) {
    const std::string* text = find(name);
    if (!text) return;
    T converted{};
    if (convert(*text, converted)) out = std::move(converted);
  }
  template <class T>
  void defaulted(std::string_view name, T& out) {
    if (const std::string* text = find(name)) convert(*text, out);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // The value of `name`; null when absent, when given twice (an error) or after an error.
  const std::string* find(std::string_view name);

  template <class T>
  bool convert(const std::string& text, T& out) {
    if (std::optional<std::string> problem = read_query_value(text, out)) error_ = std::move(problem);
    return !error_;
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::optional<std::string> error_;
};

Response refusal(std::string_view detail);

}  // namespace query_detail

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The query's pairs in order (extract.h), or the refusal.
Extracted<QueryPairs> query_text_pairs(const Request& request);

// The query as a map, a key given twice keeping its last value, or the refusal.
Extracted<std::map<std::string, std::string>> query_text_map(const Request& request);

template <class T>
Extracted<T> query_record(const Request& request) {
  Extracted<QueryPairs> pairs = query_text_pairs(request);
  if (!pairs) return std::move(pairs).refusal();
  query_detail::MemberReader reader(std::move(*pairs));
  T record{};
  record.members(reader);
  if (reader.error()) return query_detail::refusal(*reader.error());
  return record;
}

}  // namespace api
