// Reading a JSON request body into a record, strictly: every member the record knows must have
// its type (a number is not a string), a known member given twice is refused, unknown members
// are ignored, and the record may also come as an array of its members' values in declaration
// order. A record describes its members once, in declaration order:
//
//   struct RunRequest {
//     static constexpr std::string_view kRecordName = "RunRequest";
//     std::string id;
//     std::optional<model::ParamValues> params;
//     std::optional<std::string> invoked_by;
//     template <class Members> void members(Members& m) {
//       m.required("id", id);              // must be there
//       m.optional("params", params);      // absent or null: none
//       m.optional("invoked_by", invoked_by);
//     }
//   };
//   Extracted<RunRequest> body = json_body<RunRequest>(request);
//
// A `defaulted` member keeps the record's default when absent (null is a type error). In the
// array form `required` and `optional` members must each have an element, `defaulted` ones may
// be left off at the end, and no more elements than members may come.
//
// Refusals, in this order, as plain text:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: {detail}" (400 for a body that failed to arrive)
//   400 "Failed to parse the request body as JSON: {detail}"
//   422 "Failed to deserialize the JSON body into the target type: {detail}"
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/extract.h"
#include "util/json.h"

namespace api {

// Conversions of one JSON value into a member's type; the error names what was expected, as
// "invalid type: integer `5`, expected a string".
std::optional<std::string> read_json_value(const util::Json& value, std::string& out);
std::optional<std::string> read_json_value(const util::Json& value, bool& out);
std::optional<std::string> read_json_value(const util::Json& value, int64_t& out);
std::optional<std::string> read_json_value(const util::Json& value, uint64_t& out);
std::optional<std::string> read_json_value(const util::Json& value, std::map<std::string, std::string>& out);
std::optional<std::string> read_json_value(const util::Json& value, std::vector<std::string>& out);
std::optional<std::string> read_json_value(const util::Json& value, util::Json& out);  // any value

namespace json_body_detail {

// Collects a record's member names.
struct MemberNames {
  std::vector<std::string_view> names;
  template <class T>
  void required(std::string_view name, T&) {
    names.push_back(name);
  }
  template <class T>
  void optional(std::string_view name, T&) {
    names.push_back(name);
  }
  template <class T>
  void defaulted(std::string_view name, T&) {
    names.push_back(name);
  }
};

// Fills a record's members from an object or an array; stops at the first error.
class MemberReader {
 public:
  MemberReader(const util::Json& value, size_t member_count, std::string_view record_name);

  template <class T>
  void required(std::string_view name, T& out) {
    if (const util::Json* value = next(name, Presence::Required)) convert(*value, out);
  }
  template <class T>
  void optional(std::string_view name, std::optional<T>& out) {
    const util::Json* value = next(name, Presence::Optional);
    if (!value || value->is_null()) return;
    T converted{};
    if (convert(*value, converted)) out = std::move(converted);
  }
  template <class T>
  void defaulted(std::string_view name, T& out) {
    if (const util::Json* value = next(name, Presence::Defaulted)) convert(*value, out);
  }

  // The first error, after checking that an array had no more elements than members.
  std::optional<std::string> finish();

 private:
  enum class Presence { Required, Optional, Defaulted };
  // The value of the next member; null when it is absent (or an error was met).
  const util::Json* next(std::string_view name, Presence presence);

  template <class T>
  bool convert(const util::Json& value, T& out) {
    if (std::optional<std::string> problem = read_json_value(value, out)) error_ = std::move(problem);
    return !error_;
  }

  const util::Json& value_;
  size_t member_count_;
  std::string_view record_name_;
  size_t index_ = 0;
  std::optional<std::string> error_;
};

// The body's text when the request may be read as JSON at all (content type, body arrived),
// else the refusal; then the parse, with the first member named twice.
Extracted<util::JsonWithDuplicates> parse_body(const Request& request, const std::vector<std::string_view>& names);
Response data_refusal(std::string_view detail);

}  // namespace json_body_detail

// The body as a JSON value of any kind, for routes that read it loosely: the refusals above up
// to the parse (415, 413 or 400), none of the record's (422).
Extracted<util::Json> json_value_body(const Request& request);

template <class T>
Extracted<T> json_body(const Request& request) {
  json_body_detail::MemberNames names;
  T record{};
  record.members(names);
  Extracted<util::JsonWithDuplicates> parsed = json_body_detail::parse_body(request, names.names);
  if (!parsed) return std::move(parsed).refusal();
  if (parsed->duplicate_key) return json_body_detail::data_refusal("duplicate field `" + *parsed->duplicate_key + "`");
  json_body_detail::MemberReader reader(parsed->value, names.names.size(), T::kRecordName);
  record.members(reader);
  if (std::optional<std::string> problem = reader.finish()) return json_body_detail::data_refusal(*problem);
  return record;
}

}  // namespace api
