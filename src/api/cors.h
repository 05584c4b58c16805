// Cross-origin rules of the local API. Pages from the allowed origins (the page's development
// server and the desktop window's own scheme) may call the API from script; every other origin,
// the origin "null" included, gets no Access-Control-Allow-Origin and so no access from script.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "api/http.h"

namespace api {

inline constexpr std::array<std::string_view, 3> kAllowedOrigins = {
    "http://localhost:1420", "http://127.0.0.1:1420",
    "knb://app",  // the desktop window's page
};

// The answer to every OPTIONS request, whatever its path and headers: 200, no body, the allowed
// methods (GET,POST,PUT,DELETE,OPTIONS) and request headers (authorization,content-type), and
// the headers of add_cors_headers.
Response preflight_reply(const Headers& request_headers);

// Adds to a reply Access-Control-Allow-Origin with the request's Origin when that is one of the
// allowed origins, and Vary: origin, access-control-request-method, access-control-request-headers.
void add_cors_headers(const Headers& request_headers, Response& response);

// How a router treats cross-origin requests: the answer to every OPTIONS request, and the headers
// every other reply gets on its way out.
struct CorsPolicy {
  std::function<Response(const Request&)> preflight;
  std::function<void(const Request&, Response&)> decorate;
};

// The local API's policy: preflight_reply and add_cors_headers.
CorsPolicy local_api_cors();

}  // namespace api
