// The API document's two routes, both behind the bearer token:
//   GET /api/openapi.json   the document (openapi.h) as compact JSON;
//   GET /docs               a page that shows it with the API-reference viewer, which the program
//                           serves itself from its page files (kDocsViewerPath): the page loads
//                           nothing from the network. Besides the Authorization header, /docs
//                           takes the token as ?token=, which the page hands to the viewer so
//                           that its test calls carry it; the page sends no Referer, so the
//                           token never leaves in one.
// The document names the port the program listens on (ApiState::port).
#pragma once

#include <string>
#include <string_view>

#include "api/http.h"
#include "api/state.h"

namespace api {

// Where the viewer's script lies among the page files.
inline constexpr std::string_view kDocsViewerPath = "vendor/api-reference.js";

asio::awaitable<Response> get_openapi(const ApiState& state, Request& request);
asio::awaitable<Response> get_docs(const ApiState& state, Request& request);

// The document's JSON text made safe inside a <script> element: every "</" becomes "<\/" and
// every "<!--" becomes "<\u0021--", both the same JSON.
std::string script_safe_json(std::string_view json);

// The page around the document's JSON text (already script-safe).
std::string docs_page(std::string_view safe_json);

}  // namespace api
