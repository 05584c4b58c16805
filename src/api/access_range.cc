#include "api/access_range.h"

#include "api/reply.h"

namespace api {

bool in_access_range(store::BindScope scope, const boost::asio::ip::address& peer) {
  if (scope != store::BindScope::Loopback) return true;
  if (peer.is_v4()) return peer.to_v4().to_bytes()[0] == 127;
  return peer.to_v6() == boost::asio::ip::address_v6::loopback();
}

Response outside_range_reply() {
  return error_reply(403, "forbidden: outside access range (see Settings \u2192 Access range)");
}

}  // namespace api
