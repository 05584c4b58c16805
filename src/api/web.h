// The fallback of the local API: every path that no route names gets the page's files.
#pragma once

#include <string_view>

#include "api/http.h"
#include "api/web_dist.h"

namespace api {

// The reply for a request path (raw, without the query; every method alike): the file at the
// path without its leading "/"s ("index.html" for none) with the content type of its extension;
// else 404 {"error":"unknown endpoint"} when that text begins with "api/" or "docs"; else the
// page's index.html as "text/html; charset=utf-8", so the page can serve its own paths; else
// 404 "web UI not built yet" (plain text).
Response serve_web(const WebDist& dist, std::string_view path);

}  // namespace api
