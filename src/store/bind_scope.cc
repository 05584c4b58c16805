/*
 * Turns a listening scope into a socket address and works out which of this host's addresses other
 * machines can use. A probe parses a target text, connects a UDP socket to it and reads back the
 * local address the system chose. The results, with empty entries for failed probes, go to
 * functions that do no I/O and either pick one LAN address or build the sorted reachable list.
 * Separately, one process-wide launch override text is kept behind a reader-writer lock.
 */
#include "store/bind_scope.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "util/text.h"

namespace store {
namespace {

// IPv4 only, so the picked address can be joined to a port without brackets; the order is the
// order of preference.
constexpr std::array<std::string_view, 2> kIpv4Targets = {"8.8.8.8:80", "1.1.1.1:80"};
constexpr std::array<std::string_view, 3> kReachTargets = {"8.8.8.8:80", "1.1.1.1:80", "[2001:4860:4860::8888]:80"};

// "a.b.c.d:port" or "[v6]:port" into a socket address; none when it is neither.
std::optional<sockaddr_storage> socket_address(std::string_view target) {
  // The last colon separates the port, since an IPv6 host has colons of its own:
  // "[2001:4860:4860::8888]:80" splits into the bracketed host and "80".
  size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(target.substr(0, colon));
  std::string port_text(target.substr(colon + 1));
  // At most five digits reach std::stoul, so it cannot throw; 99999 gets through here and is
  // refused by the range check below.
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned long port = std::stoul(port_text);
  if (port > 65535) return std::nullopt;

  sockaddr_storage storage{};
  if (!host.empty() && host.front() == '[') {
    // A lone "[" fails here too, so the substr below has both brackets to strip.
    if (host.back() != ']') return std::nullopt;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) return std::nullopt;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  }
  return storage;
}

bool is_ipv6(std::string_view address) { return address.find(':') != std::string_view::npos; }

std::string with_port(std::string_view address, uint16_t port) {
  std::string entry = is_ipv6(address) ? "[" + std::string(address) + "]" : std::string(address);
  return entry + ":" + std::to_string(port);
}

// Closes the socket when the probe is done, whichever way it ends.
struct SocketCloser {
  int fd;
  ~SocketCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// A failed probe keeps its place as an empty entry, so results stay in target order and the
// callers do the skipping.
std::vector<std::optional<std::string>> probe_all(const auto& targets) {
  std::vector<std::optional<std::string>> probed;
  for (std::string_view target : targets) probed.push_back(probe::local_address_toward(target));
  return probed;
}

// The launch override and its lock, created on first use and never dropped.
struct LaunchOverride {
  std::shared_mutex lock;
  std::optional<std::string> text;
};

// Initialising a function-local static is thread-safe, and since the object is never deleted,
// threads still running at process exit can keep using it.
LaunchOverride& override_lock() {
  static LaunchOverride* cell = new LaunchOverride();
  return *cell;
}

}  // namespace

std::optional<BindScope> BindScope::parse(std::string_view text) {
  std::string word = util::to_lower(util::trim(text));
  if (word == "loopback" || word == "localhost" || word == "127.0.0.1") return Loopback;
  if (word == "lan" || word == "local" || word == "local-network") return Lan;
  if (word == "global" || word == "wan" || word == "all" || word == "world" || word == "0.0.0.0") return Global;
  return std::nullopt;
}

util::Result<BindScope> BindScope::from_word(std::string_view word) {
  if (word == "loopback") return BindScope(Loopback);
  if (word == "lan") return BindScope(Lan);
  if (word == "global") return BindScope(Global);
  return util::Error{"unknown variant `" + std::string(word) + "`, expected one of `loopback`, `lan`, `global`"};
}

std::string_view BindScope::word() const {
  switch (value_) {
    case Lan:
      return "lan";
    case Global:
      return "global";
    case Loopback:
      break;
  }
  return "loopback";
}

std::string BindScope::bind_addr(uint16_t port) const {
  switch (value_) {
    case Loopback:
      return "127.0.0.1:" + std::to_string(port);
    case Global:
      return "0.0.0.0:" + std::to_string(port);
    case Lan:
      break;
  }
  return probe::pick_lan_address(probe_all(kIpv4Targets)) + ":" + std::to_string(port);
}

std::vector<std::string> reachable_addrs(uint16_t port) {
  return probe::reachable_list(probe_all(kReachTargets), port);
}

void set_launch_override(std::string text) {
  LaunchOverride& cell = override_lock();
  std::unique_lock guard(cell.lock);
  cell.text = std::move(text);
}

std::optional<std::string> launch_override() {
  LaunchOverride& cell = override_lock();
  std::shared_lock guard(cell.lock);
  // The copy is made before the guard releases the lock, so a later set_launch_override cannot
  // change the text the caller holds.
  return cell.text;
}

namespace probe {

std::optional<std::string> local_address_toward(std::string_view target) {
  std::optional<sockaddr_storage> remote = socket_address(target);
  if (!remote) return std::nullopt;
  int family = remote->ss_family;

  SocketCloser sock{::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return std::nullopt;

  // Bound to the wildcard address of the family with port 0; connecting only picks the route.
  sockaddr_storage wildcard{};
  wildcard.ss_family = static_cast<sa_family_t>(family);
  // The length must fit the family's own structure; bind and connect below both use it, as the
  // wildcard and the target share a family.
  socklen_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&wildcard), size) != 0) return std::nullopt;
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&*remote), size) != 0) return std::nullopt;

  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  // Asked only after connect: before it, the socket would still report the wildcard address.
  if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) return std::nullopt;

  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = local.ss_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
  if (!inet_ntop(local.ss_family, raw, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

bool is_unspecified_or_loopback(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    uint32_t host_order = ntohl(v4.s_addr);
    return host_order == 0 || (host_order >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6);
  return true;
}

std::string pick_lan_address(const std::vector<std::optional<std::string>>& probed) {
  for (const auto& address : probed) {
    if (!address || is_ipv6(*address)) continue;
    if (!is_unspecified_or_loopback(*address)) return *address;
  }
  return "127.0.0.1";
}

std::vector<std::string> reachable_list(const std::vector<std::optional<std::string>>& probed, uint16_t port) {
  std::vector<std::string> entries;
  for (const auto& address : probed) {
    if (!address || is_unspecified_or_loopback(*address)) continue;
    std::string entry = with_port(*address, port);
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace probe
}  // namespace store
