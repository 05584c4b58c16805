// The fallback of the local API: every path that no route names gets the page's files.
#pragma once

#include <string_view>

#include "api/http.h"
#include "api/web_dist.h"

namespace api {

// The reply for a request path (raw, without the query; every method alike): answer_page_path
// of the page table as an HTTP reply.
Response serve_web(const WebDist& dist, std::string_view path);

}  // namespace api
