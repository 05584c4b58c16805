// This machine's addresses for tests that need a peer outside loopback.
#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>

#include <optional>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

namespace test_support {

// A local IPv4 address that is not loopback, when the machine has one: bound as the source of
// a connection to 127.0.0.1, it makes a peer from outside the loopback range.
inline std::optional<std::string> non_loopback_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    auto address = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    if (!address.is_loopback()) found = address.to_string();
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace test_support
