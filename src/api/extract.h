// Reading a handler's inputs out of its request: path segments, query, body. A failure is
// answered by the HTTP layer's own plain-text refusal, which the handler returns as it is, before
// it looks at the bearer token:
//
//   Extracted<std::string> id = path_param(request, 0, "id");
//   if (!id) co_return id.refusal();
//   if (!authorized(request)) co_return unauthorized();
//
// The JSON and query record readers are in json_body.h and query.h.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/http.h"

namespace api {

// A value read from a request, or the reply that refuses the request.
template <class T>
class Extracted {
 public:
  Extracted(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Extracted(Response refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  Response refusal() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Response> state_;
};

// The path's ":name" segment number `index`, percent-decoded. A segment that is not UTF-8 once
// decoded is refused: 400 "Invalid URL: Invalid UTF-8 in `{name}`".
Extracted<std::string> path_param(const Request& request, size_t index, std::string_view name);

// "%41" becomes "A"; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// The query as form-encoded pairs in order ("+" is a blank, percent escapes decoded), the bytes
// as decoded: a key or value need not be UTF-8. An empty query has none. The routes read their
// query through query.h, which refuses what is not text.
std::vector<std::pair<std::string, std::string>> query_pairs(const Request& request);

// The query as a map, ill-formed UTF-8 replaced by U+FFFD; a key given twice keeps its last
// value. Never refuses.
std::map<std::string, std::string> query_map(const Request& request);

// The body taken loosely as text: none when it was not read whole (too long, a failed read) or
// is not UTF-8. Never refuses, whatever the content type.
std::optional<std::string> loose_text_body(const Request& request);

// A media type as in Content-Type: "application/vnd.x+json; charset=utf-8" has type
// "application", subtype "vnd.x+json", suffix "json" and the parameter charset. Type, subtype,
// suffix and parameter names are lower-cased; quoted parameter values are unquoted.
struct MediaType {
  std::string type;
  std::string subtype;
  std::string suffix;
  std::vector<std::pair<std::string, std::string>> params;
};
std::optional<MediaType> parse_media_type(std::string_view text);

// True when the request's Content-Type is application/json or application/...+json.
bool has_json_content_type(const Request& request);

// The boundary of a multipart/form-data body. Refused (400 "Invalid `boundary` for
// `multipart/form-data` request") when the Content-Type is something else or has no boundary.
Extracted<std::string> multipart_boundary(const Request& request);

}  // namespace api
