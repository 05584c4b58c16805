// Where the local HTTP server listens: this host only, the local network, or every interface.
//
//   auto scope = store::BindScope::parse(" LocalHost ");   // BindScope::Loopback
//   scope->bind_addr(37921);                              // "127.0.0.1:37921"
//
// Nothing here is cached: each lan address and each reachable list is probed afresh. The probes
// connect UDP sockets without sending anything, so they cause no network traffic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace store {

class BindScope {
 public:
  enum Value : uint8_t {
    Loopback,  // 127.0.0.1 only; the default
    Lan,       // this host's address in the local network
    Global,    // every interface (0.0.0.0)
  };

  constexpr BindScope(Value value = Loopback) : value_(value) {}
  constexpr operator Value() const { return value_; }  // for switch and ==

  // The words people type: trimmed and lower-cased, then "loopback", "localhost", "127.0.0.1";
  // "lan", "local", "local-network"; "global", "wan", "all", "world", "0.0.0.0". Else none.
  static std::optional<BindScope> parse(std::string_view text);

  // The stored form: exactly "loopback", "lan" or "global". Any other text is an error that
  // names the word and the three accepted ones.
  static util::Result<BindScope> from_word(std::string_view word);

  // "loopback", "lan" or "global".
  std::string_view word() const;

  // The socket address to listen on: "127.0.0.1:{port}", "0.0.0.0:{port}", or for lan the
  // probed LAN address (127.0.0.1 when none is found) and the port.
  std::string bind_addr(uint16_t port) const;

 private:
  Value value_;
};

// The addresses at which other machines can reach this host on `port`: the local addresses
// chosen towards 8.8.8.8, 1.1.1.1 and 2001:4860:4860::8888, without unspecified and loopback
// ones, each as "{address}:{port}" (IPv6 in square brackets), without repeats, sorted by bytes.
// Empty on a host without a route.
std::vector<std::string> reachable_addrs(uint16_t port);

// The launch override: how start-up described a scope given on the command line for this run
// ("--access lan"). Set once at start-up, read by request handlers on any thread.
void set_launch_override(std::string text);
std::optional<std::string> launch_override();

// The building blocks of the probes, open for tests.
namespace probe {

// The local address (without brackets or port) that a UDP socket bound to the wildcard address
// chooses when it is connected to `target` ("8.8.8.8:80" or "[2001:4860:4860::8888]:80"; a
// leading "[" selects IPv6). None when a step fails.
std::optional<std::string> local_address_toward(std::string_view target);

// True for addresses other machines cannot use: 0.0.0.0, 127.0.0.0/8, :: and ::1, and any text
// that is not an IP address.
bool is_unspecified_or_loopback(std::string_view address);

// The first IPv4 address among the probe results that is neither 0.0.0.0 nor loopback;
// "127.0.0.1" when there is none.
std::string pick_lan_address(const std::vector<std::optional<std::string>>& probed);

// The usable probe results as "{address}:{port}" (IPv6 in brackets), without repeats, sorted.
std::vector<std::string> reachable_list(const std::vector<std::optional<std::string>>& probed, uint16_t port);

}  // namespace probe
}  // namespace store
