/*
 * Builds the cross-origin headers for preflight answers and for other replies, both through
 * add_cors_headers, so that one origin check serves the two.
 */
#include "api/cors.h"

#include <algorithm>
#include <string>

#include "api/reply.h"

namespace api {

Response preflight_reply(const Headers& request_headers) {
  Response response = empty_reply(200);
  response.headers.add("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
  response.headers.add("Access-Control-Allow-Headers", "authorization,content-type");
  add_cors_headers(request_headers, response);
  return response;
}

void add_cors_headers(const Headers& request_headers, Response& response) {
  if (const std::string* origin = request_headers.find("Origin");
      origin && std::find(kAllowedOrigins.begin(), kAllowedOrigins.end(), *origin) != kAllowedOrigins.end())
    response.headers.add("Access-Control-Allow-Origin", *origin);
  // Added even when the origin is refused, since a cache must not reuse that reply for an allowed
  // origin.
  response.headers.add("Vary", "origin, access-control-request-method, access-control-request-headers");
}

CorsPolicy local_api_cors() {
  return {.preflight = [](const Request& request) { return preflight_reply(request.headers); },
          .decorate = [](const Request& request, Response& response) { add_cors_headers(request.headers, response); }};
}

}  // namespace api
