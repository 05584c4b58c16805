/*
 * Decides whether a request may be served under a bind scope and builds the 403 for one that may
 * not. Scopes other than loopback pass at once; for loopback the peer is judged first, then each
 * Host field.
 */
#include "api/access_range.h"

#include <algorithm>
#include <array>

#include "api/reply.h"

namespace api {

bool peer_in_access_range(store::BindScope scope, const boost::asio::ip::address& peer) {
  if (scope != store::BindScope::Loopback) return true;
  if (peer.is_v4()) return peer.to_v4().to_bytes()[0] == 127;
  // to_v6 throws on an IPv4 address, so the IPv4 case must return before this.
  return peer.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool is_loopback_host(std::string_view host) {
  // The port is whatever follows the name's last ":"; "[::1]" holds colons of its own.
  std::string_view name = host;
  // "localhost:80" is cut into "localhost" and "80"; in "[::1]" a bracket follows the last colon,
  // so nothing is cut. A bare "::1" becomes ":" and "1" and matches no name.
  if (size_t colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    name = host.substr(0, colon);
  }
  constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};
  return std::any_of(kLoopbackNames.begin(), kLoopbackNames.end(),
                     [&](std::string_view loopback) { return equals_ignoring_case(name, loopback); });
}

bool in_access_range(store::BindScope scope, const Request& request) {
  if (scope != store::BindScope::Loopback) return true;
  if (!peer_in_access_range(scope, request.peer)) return false;
  for (const auto& [field, value] : request.headers)
    if (equals_ignoring_case(field, "Host") && !is_loopback_host(value)) return false;
  return true;
}

Response outside_range_reply() {
  return error_reply(403, "forbidden: outside access range (see Settings \u2192 Access range)");
}

}  // namespace api
