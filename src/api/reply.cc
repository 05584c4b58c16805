/*
 * Builds the plain replies that handlers return. JSON values are written out compactly and pass
 * through json_text_reply, error_reply included; that path and text_reply both end in with_body,
 * which sets the status, one Content-Type and the body.
 */
#include "api/reply.h"

#include <string>

namespace api {
namespace {

Response with_body(unsigned status, std::string_view content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.add("Content-Type", std::string(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace

Response json_reply(const util::Json& value, unsigned status) {
  return json_text_reply(util::to_compact(value), status);
}

Response json_reply(const util::OrderedJson& value, unsigned status) {
  return json_text_reply(util::to_compact(value), status);
}

Response json_text_reply(std::string text, unsigned status) {
  return with_body(status, "application/json", std::move(text));
}

Response error_reply(unsigned status, std::string_view text) {
  return json_reply(util::Json{{"error", std::string(text)}}, status);
}

Response text_reply(unsigned status, std::string_view text) {
  return with_body(status, "text/plain; charset=utf-8", std::string(text));
}

// Bypasses with_body, so no Content-Type is set; a caller that needs headers adds them itself, as
// the router does with Allow on a 405.
Response empty_reply(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

}  // namespace api
