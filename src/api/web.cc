#include "api/web.h"

#include <string>

#include "api/reply.h"

namespace api {
namespace {

Response file_reply(const WebDist::Entry& entry, std::string_view content_type) {
  Response response;
  response.headers.add("Content-Type", std::string(content_type));
  response.body = std::string(entry.bytes());
  return response;
}

}  // namespace

Response serve_web(const WebDist& dist, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  if (std::optional<WebDist::Entry> entry = dist.get(path)) return file_reply(*entry, content_type_for(entry->path));
  if (path.starts_with("api/") || path.starts_with("docs")) return error_reply(404, "unknown endpoint");
  if (std::optional<WebDist::Entry> index = dist.get("index.html"))
    return file_reply(*index, "text/html; charset=utf-8");
  return text_reply(404, "web UI not built yet");
}

}  // namespace api
