// The program's page in the window: the compiled-in page files under knb://app, answered exactly
// as the HTTP server answers browsers (api::answer_page_path): a path that looks like an API path
// gets a JSON 404; every other path without a file gets index.html, so the page can route in-page
// paths itself; a build without the page answers "web UI not built yet".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/web_dist.h"

namespace platform {

// The file at a path relative to the page's root ("index.html", "assets/x.js"), if any.
using PageLookup = std::function<std::optional<std::string_view>(std::string_view path)>;

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string_view body;  // points into the page files, or at a static text
};

// The answer to a request for `path` (the URI's path, not percent-decoded, without query).
PageResponse resolve_page_request(const PageLookup& lookup, std::string_view path);

// The content type of a file by its extension, the same table as the HTTP server's.
using api::content_type_for;

}  // namespace platform
