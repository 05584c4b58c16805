/*
 * Checks whether a request may become a WebSocket, testing method, Connection, Upgrade, version
 * and key in that order. The first failed test decides the reply, and an empty result means the
 * upgrade can go ahead.
 */
#include "api/websocket.h"

#include "api/reply.h"
#include "util/text.h"

namespace api {
namespace {

// True when the comma-separated header `name` holds `token` (ASCII case ignored).
bool header_has_token(const Request& request, std::string_view name, std::string_view token) {
  // Goes through every field, so a token is also found when the header is sent more than once.
  for (const auto& [field, value] : request.headers) {
    if (!equals_ignoring_case(field, name)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      // "keep-alive, Upgrade" is tried as "keep-alive", then as "Upgrade" with its space trimmed.
      // Without a comma, substr takes all that is left.
      if (equals_ignoring_case(util::trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

std::optional<Response> websocket_upgrade_refusal(const Request& request) {
  if (request.method != "GET") return text_reply(405, "Request method must be `GET`");
  if (!header_has_token(request, "Connection", "upgrade"))
    return text_reply(400, "Connection header did not include 'upgrade'");
  if (!header_has_token(request, "Upgrade", "websocket"))
    return text_reply(400, "`Upgrade` header did not include 'websocket'");
  const std::string* version = request.headers.find("Sec-WebSocket-Version");
  if (!version || util::trim(*version) != "13")
    return text_reply(400, "`Sec-WebSocket-Version` header did not include '13'");
  if (!request.headers.find("Sec-WebSocket-Key")) return text_reply(400, "`Sec-WebSocket-Key` header missing");
  return std::nullopt;
}

}  // namespace api
