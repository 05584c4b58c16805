// One ICE agent (libnice, full ICE with trickle and consent freshness) for one peer connection:
// one stream, one component, UDP only. Lives on the dc thread.
//
// Local candidates are reported through the handler as "candidate:..." lines; IPv6 link-local
// ones are never reported, and remote ".local" (mDNS) and link-local candidates are skipped, since
// the remote's connectivity checks reach us anyway and become peer-reflexive candidates.
#pragma once

#include <glib.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

typedef struct _NiceAgent NiceAgent;

namespace dc::ice {

// One STUN or TURN server. The host is resolved to a numeric address by resolve() before it
// reaches libnice, which takes numeric addresses only.
struct Server {
  enum class Kind { kStun, kTurn };
  enum class Transport { kUdp, kTcp, kTls };
  Kind kind = Kind::kStun;
  Transport transport = Transport::kUdp;
  std::string host;
  uint16_t port = 3478;
  std::string username;
  std::string password;
};

// Reads "stun:host[:port]", "turn:user:pass@host[:port][?transport=udp|tcp]" and
// "turns:user:pass@host[:port]" (user and password percent-decoded; IPv6 hosts in brackets).
// Errors: "bad ice server url".
util::Result<Server> parse_server_url(std::string_view url);

// The server with its host replaced by a numeric address; blocks on DNS for names, so it is
// called off the dc thread. Errors: "cannot resolve <host>".
util::Result<Server> resolve(Server server);

enum class State { kChecking, kConnected, kFailed };

// Whether a peer elsewhere could reach this host at `address` (an AF_INET or AF_INET6 socket
// address): neither the wildcard, nor loopback, nor link-local (169.254.0.0/16, fe80::/10).
bool is_reachable_host_address(const sockaddr* address);

// The reachable addresses of the interfaces that are up, as text, of one family (AF_INET or
// AF_INET6) or both (AF_UNSPEC). When there is none, this host's loopback addresses of those
// families, so that at least a peer on this host can connect.
std::vector<std::string> host_addresses(int family);

struct AgentOptions {
  bool controlling = false;
  std::vector<Server> servers;  // numeric hosts
  // Where host candidates are gathered. None: libnice's own choice. A wildcard, "0.0.0.0" or
  // "::": host_addresses() of IPv4, or of both families, since a wildcard is no address a peer
  // can reach. Any other address: that one.
  std::optional<std::string> bind_address;
  uint16_t port_min = 0;
  uint16_t port_max = 0;
  bool force_relay = false;
};

class Agent {
 public:
  class Handler {
   public:
    virtual void ice_candidate(std::string line) = 0;
    virtual void ice_state(State state) = 0;
    virtual void ice_datagram(const uint8_t* data, size_t size) = 0;

   protected:
    ~Handler() = default;
  };

  // Errors: "cannot create ice agent", "bad bind address".
  static util::Result<std::unique_ptr<Agent>> create(GMainContext* context, const AgentOptions& options,
                                                     Handler* handler);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  struct Credentials {
    std::string ufrag;
    std::string pwd;
  };
  Credentials local_credentials() const;
  bool set_remote_credentials(const std::string& ufrag, const std::string& pwd);

  // Starts gathering; candidates arrive through the handler, possibly before this returns.
  bool gather();
  // 1 when added, 0 when skipped (mDNS, link-local), -1 when the line cannot be read.
  int add_remote_candidate(std::string_view line);
  void remote_candidates_done();
  // Sends one datagram on the selected pair; false when there is none yet.
  bool send(const uint8_t* data, size_t size);

  // ICE restart: new local credentials, remote candidates cleared; DTLS above is untouched.
  void restart();
  // The local candidates gathered so far, as "candidate:..." lines.
  std::vector<std::string> local_candidates() const;

 private:
  Agent(NiceAgent* agent, unsigned stream, Handler* handler, bool has_turn);
  static void on_candidate(NiceAgent* agent, void* candidate, gpointer self) noexcept;
  static void on_state(NiceAgent* agent, guint stream, guint component, guint state, gpointer self) noexcept;
  static void on_receive(NiceAgent* agent, guint stream, guint component, guint size, gchar* data,
                         gpointer self) noexcept;
  bool reportable(const void* candidate) const;
  void enlarge_socket_buffers();

  NiceAgent* agent_;
  unsigned stream_;
  Handler* handler_;
  bool has_turn_;
  bool connected_ = false;
};

}  // namespace dc::ice
