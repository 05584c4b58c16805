// The access-range filter: while the bind scope is loopback, only this host's own loopback
// peers may use the local API (and the page), on every path. Lan and global let every peer in.
#pragma once

#include <boost/asio/ip/address.hpp>

#include "api/http.h"
#include "api/shared_value.h"
#include "store/bind_scope.h"

namespace api {

// The live bind scope: read by the filter on every request, written by the bind-scope route.
using SharedScope = SharedValue<store::BindScope>;

// True when `peer` may be served in `scope`: any peer for lan and global; for loopback an IPv4
// peer in 127.0.0.0/8 or exactly the IPv6 peer ::1 (an IPv4-mapped ::ffff:127.x.y.z is not).
bool in_access_range(store::BindScope scope, const boost::asio::ip::address& peer);

// 403 {"error":"forbidden: outside access range (see Settings → Access range)"}.
Response outside_range_reply();

}  // namespace api
