/*
 * Turns request JSON into typed values and words what is wrong with it. Errors travel as optional
 * text, where nullopt means success, until parse_body or data_refusal makes an HTTP reply of them.
 * A record lists its members twice: once to give parse_body the names whose duplicates matter,
 * once to a MemberReader, which finds each value and converts it with the read_json_value overload
 * for its type. The order of those calls matters, because in array form the position of a call
 * picks the element.
 */
#include "api/json_body.h"

#include <algorithm>

#include "api/reply.h"

namespace api {
namespace {

std::string type_error(const util::Json& value, std::string_view expected) {
  return "invalid type: " + util::describe_json(value) + ", expected " + std::string(expected);
}

}  // namespace

std::optional<std::string> read_json_value(const util::Json& value, std::string& out) {
  if (!value.is_string()) return type_error(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_json_value(const util::Json& value, bool& out) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

// Signed and unsigned integers are stored apart, so each has its own branch: -5 takes the first,
// an unsigned 5 the second. 9223372036854775808, one above INT64_MAX, is reported as an invalid
// value, while 1.5 is an invalid type.
std::optional<std::string> read_json_value(const util::Json& value, int64_t& out) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return std::nullopt;
  }
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return std::nullopt;
  }
  if (value.is_number_unsigned()) return "invalid value: " + util::describe_json(value) + ", expected i64";
  return type_error(value, "i64");
}

// An integer that does not fit, such as -1, is an invalid value; a fraction or a text is an
// invalid type.
std::optional<std::string> read_json_value(const util::Json& value, uint64_t& out) {
  if (std::optional<uint64_t> number = util::as_unsigned(value)) {
    out = *number;
    return std::nullopt;
  }
  if (value.is_number_integer()) return "invalid value: " + util::describe_json(value) + ", expected u64";
  return type_error(value, "u64");
}

std::optional<std::string> read_json_value(const util::Json& value, std::map<std::string, std::string>& out) {
  if (!value.is_object()) return type_error(value, "a map");
  // Earlier entries are dropped, so a given map replaces a member's default instead of merging
  // with it. An element of the wrong type leaves `out` partly filled; json_body then discards the
  // whole record.
  out.clear();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_string()) return type_error(*it, "a string");
    out[it.key()] = it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> read_json_value(const util::Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return type_error(value, "a sequence");
  out.clear();
  for (const util::Json& item : value) {
    if (!item.is_string()) return type_error(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

std::optional<std::string> read_json_value(const util::Json& value, util::Json& out) {
  out = value;
  return std::nullopt;
}

Extracted<util::Json> json_value_body(const Request& request) {
  // With no names listed, no key counts as a duplicate worth noting.
  Extracted<util::JsonWithDuplicates> parsed = json_body_detail::parse_body(request, {});
  if (!parsed) return std::move(parsed).refusal();
  return std::move(parsed->value);
}

namespace json_body_detail {

// `value` is kept by reference and must outlive the reader. A value of the wrong shape sets the
// error here, which makes every later member call do nothing.
MemberReader::MemberReader(const util::Json& value, size_t member_count, std::string_view record_name)
    : value_(value), member_count_(member_count), record_name_(record_name) {
  if (!value_.is_object() && !value_.is_array()) error_ = type_error(value_, "struct " + std::string(record_name_));
}

const util::Json* MemberReader::next(std::string_view name, Presence presence) {
  // The position advances on every call, so it stays in step with the declaration order.
  const size_t position = index_++;
  if (error_) return nullptr;
  const util::Json* found = nullptr;
  if (value_.is_object()) {
    auto it = value_.find(name);
    if (it != value_.end()) found = &*it;
    if (!found && presence == Presence::Required) error_ = "missing field `" + std::string(name) + "`";
    return found;
  }
  // For FolderAttrsRequest, the array ["a", null] has no element at position 2 for the optional
  // `order`, so it fails with "invalid length 2"; a defaulted member there would keep its default.
  if (position < value_.size()) return &value_[position];
  if (presence != Presence::Defaulted)
    error_ = "invalid length " + std::to_string(value_.size()) + ", expected struct " + std::string(record_name_) +
             " with " + std::to_string(member_count_) + " elements";
  return nullptr;
}

// Call this after the last member: an earlier error wins over the surplus check.
std::optional<std::string> MemberReader::finish() {
  if (!error_ && value_.is_array() && value_.size() > member_count_)
    error_ = "invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array";
  return error_;
}

Extracted<util::JsonWithDuplicates> parse_body(const Request& request, const std::vector<std::string_view>& names) {
  if (!has_json_content_type(request)) return text_reply(415, "Expected request with `Content-Type: application/json`");
  switch (request.body.state) {
    case BufferedBody::State::TooLarge:
      return text_reply(413, "Failed to buffer the request body: " + request.body.error);
    case BufferedBody::State::Failed:
      return text_reply(400, "Failed to buffer the request body: " + request.body.error);
    case BufferedBody::State::Complete:
      break;
  }
  util::Result<util::JsonWithDuplicates> parsed = util::read_json_noting_duplicates(
      request.body.bytes, 1,
      [&](std::string_view key) { return std::find(names.begin(), names.end(), key) != names.end(); });
  if (!parsed) return text_reply(400, "Failed to parse the request body as JSON: " + parsed.error());
  return std::move(*parsed);
}

Response data_refusal(std::string_view detail) {
  return text_reply(422, "Failed to deserialize the JSON body into the target type: " + std::string(detail));
}

}  // namespace json_body_detail

}  // namespace api
