// The access-range filter: while the bind scope is loopback, only this host's own loopback
// peers may use the local API (and the page), on every path, and only under a loopback name.
// Lan and global let every peer in.
#pragma once

#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "api/http.h"
#include "api/shared_value.h"
#include "store/bind_scope.h"

namespace api {

// The live bind scope: read by the filter on every request, written by the bind-scope route.
using SharedScope = SharedValue<store::BindScope>;

// True when `peer` may be served in `scope`: any peer for lan and global; for loopback an IPv4
// peer in 127.0.0.0/8 or exactly the IPv6 peer ::1 (an IPv4-mapped ::ffff:127.x.y.z is not).
// A narrowed scope closes the open connections of the peers it leaves out (server.h).
bool peer_in_access_range(store::BindScope scope, const boost::asio::ip::address& peer);

// True when `request` may be served in `scope`: any request for lan and global. For loopback,
// the peer must be in range (peer_in_access_range), and every Host field must name the loopback
// (is_loopback_host).
// The Host rule turns away a page of another site whose name was made to resolve to 127.0.0.1
// (DNS rebinding), which a browser sends under that site's name. A request without a Host
// field (HTTP/1.0) does not come from such a page and is judged by its peer alone.
bool in_access_range(store::BindScope scope, const Request& request);

// True for "127.0.0.1", "localhost" (any case) and "[::1]", each alone or followed by ":" and
// a port.
bool is_loopback_host(std::string_view host);

// 403 {"error":"forbidden: outside access range (see Settings → Access range)"}.
Response outside_range_reply();

}  // namespace api
