/*
 * Wraps a libnice agent with one stream of one component and passes its candidates, state changes
 * and datagrams to a Handler. parse_server_url and resolve turn a server URL into the numeric host
 * and port that AgentOptions can carry into Agent::create. The agent's callbacks hold a raw Agent
 * pointer, so create connects them once the object exists and the destructor disconnects them
 * first. Candidates in both directions pass the same filter: UDP only, and no link-local
 * addresses.
 */
#include "ice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <charconv>

#include "util/number.h"

namespace dc::ice {
namespace {

constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two characters must follow the percent sign: in "ab%4", i is 2 and i + 2 equals the size of
    // 4, so it is refused. "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = util::hex_digit_value(text[i + 1]);
    int low = util::hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return out;
}

bool is_numeric_host(const std::string& host) {
  // Sized for IPv6, so the shorter IPv4 result fits as well.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

NiceRelayType relay_type(Server::Transport transport) {
  switch (transport) {
    case Server::Transport::kTcp:
      return NICE_RELAY_TYPE_TURN_TCP;
    case Server::Transport::kTls:
      return NICE_RELAY_TYPE_TURN_TLS;
    case Server::Transport::kUdp:
      break;
  }
  return NICE_RELAY_TYPE_TURN_UDP;
}

// fe80::/10: valid on one link only, useless to a peer elsewhere.
bool is_link_local(const NiceAddress& address) {
  sockaddr_storage storage{};
  nice_address_copy_to_sockaddr(&address, reinterpret_cast<sockaddr*>(&storage));
  if (storage.ss_family != AF_INET6) return false;
  return IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr);
}

}  // namespace

bool is_reachable_host_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    return ip != INADDR_ANY && (ip >> 24) != 127 && (ip >> 16) != 0xA9FE;  // 127.0.0.0/8, 169.254.0.0/16
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return !IN6_IS_ADDR_UNSPECIFIED(&ip) && !IN6_IS_ADDR_LOOPBACK(&ip) && !IN6_IS_ADDR_LINKLOCAL(&ip) &&
           !IN6_IS_ADDR_V4MAPPED(&ip);
  }
  return false;
}

std::vector<std::string> host_addresses(int family) {
  std::vector<std::string> found;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
      const sockaddr* address = entry->ifa_addr;
      // An interface entry may have no address, so the null test must precede any use of it.
      if (address == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
      if (family != AF_UNSPEC && address->sa_family != family) continue;
      // This also removes families other than IPv4 and IPv6, which the two-way casts below rely
      // on.
      if (!is_reachable_host_address(address)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = address->sa_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
      if (inet_ntop(address->sa_family, raw, text, sizeof text) != nullptr) found.emplace_back(text);
    }
    freeifaddrs(interfaces);
  }
  if (found.empty()) {
    if (family != AF_INET6) found.emplace_back("127.0.0.1");
    if (family != AF_INET) found.emplace_back("::1");
  }
  return found;
}

// Cuts the URL from the outside in: scheme, then query, then user info, leaving host and port.
// Scheme defaults are set first, so that an explicit option or port can override them.
util::Result<Server> parse_server_url(std::string_view url) {
  const util::Error bad{"bad ice server url"};
  Server server;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return bad;
  std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  if (scheme == "stun" || scheme == "stuns") {
    server.kind = Server::Kind::kStun;
  } else if (scheme == "turn") {
    server.kind = Server::Kind::kTurn;
  } else if (scheme == "turns") {
    server.kind = Server::Kind::kTurn;
    server.transport = Server::Transport::kTls;
    server.port = 5349;
  } else {
    return bad;
  }

  // The query is cut before the user info is read, so a question mark in a name or password must
  // be written as %3F.
  if (size_t query = rest.find('?'); query != std::string_view::npos) {
    std::string_view option = rest.substr(query + 1);
    rest = rest.substr(0, query);
    if (option == "transport=udp") {
      server.transport = Server::Transport::kUdp;
    } else if (option == "transport=tcp") {
      // TLS already runs over TCP, so this option leaves a turns server on TLS.
      if (server.transport != Server::Transport::kTls) server.transport = Server::Transport::kTcp;
    } else {
      return bad;
    }
  }
  // The last @ ends the user info, so in "a:b@c@host" the password is "b@c".
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t split = userinfo.find(':');
    // Splitting comes before decoding, so a name can contain a colon written as %3A. Without a
    // colon, split is npos, the whole text is the name and the password is empty.
    auto user = percent_decode(userinfo.substr(0, split));
    auto pass = percent_decode(split == std::string_view::npos ? "" : userinfo.substr(split + 1));
    if (!user || !pass) return bad;
    server.username = std::move(*user);
    server.password = std::move(*pass);
  }

  std::string_view port_text;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:3478" has close at 4,
  // which gives host "::1" and port text "3478".
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad;
    server.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad;
      port_text = after.substr(1);
    }
  } else {
    // The last colon starts the port here, so an IPv6 literal has to come in brackets.
    size_t port_colon = rest.rfind(':');
    server.host = std::string(rest.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = rest.substr(port_colon + 1);
  }
  if (server.host.empty()) return bad;
  // The second test catches "host:", whose port text is empty; parsing then fails instead of
  // quietly keeping the default port.
  if (!port_text.empty() || rest.ends_with(':')) {
    uint16_t port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Refuses 65536 as out of range, "80x" because parsing stops early, and 0.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0) return bad;
    server.port = port;
  }
  return server;
}

util::Result<Server> resolve(Server server) {
  if (is_numeric_host(server.host)) return server;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = server.transport == Server::Transport::kUdp ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* found = nullptr;
  // The lookup blocks the calling thread until the resolver answers or gives up.
  if (getaddrinfo(server.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return util::Error{"cannot resolve " + server.host};
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* address = found->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  // Only the first result is used. It must become text before freeaddrinfo, because address points
  // into that list.
  inet_ntop(found->ai_family, address, text, sizeof text);
  freeaddrinfo(found);
  server.host = text;
  return server;
}

util::Result<std::unique_ptr<Agent>> Agent::create(GMainContext* context, const AgentOptions& options,
                                                   Handler* handler) {
  // Trickle allows candidates to be exchanged while checks are running. Consent freshness keeps
  // probing the peer after connecting, so one that goes silent is noticed.
  NiceAgent* agent = nice_agent_new_full(
      context, NICE_COMPATIBILITY_RFC5245,
      static_cast<NiceAgentOption>(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
  if (agent == nullptr) return util::Error{"cannot create ice agent"};
  g_object_set(agent, "ice-tcp", FALSE, "upnp", FALSE, "controlling-mode", options.controlling ? TRUE : FALSE,
               "force-relay", options.force_relay ? TRUE : FALSE, nullptr);

  if (options.bind_address) {
    std::vector<std::string> local = *options.bind_address == "0.0.0.0" ? host_addresses(AF_INET)
                                     : *options.bind_address == "::"    ? host_addresses(AF_UNSPEC)
                                                                        : std::vector{*options.bind_address};
    for (const std::string& text : local) {
      NiceAddress address;
      nice_address_init(&address);
      if (!nice_address_set_from_string(&address, text.c_str()) || !nice_agent_add_local_address(agent, &address)) {
        // No Agent owns the reference yet, so the error paths up to the constructor call must drop
        // it themselves.
        g_object_unref(agent);
        return util::Error{"bad bind address"};
      }
    }
  }
  bool has_turn = false;
  // libnice takes one STUN server: the first one listed.
  for (const Server& server : options.servers) {
    if (server.kind != Server::Kind::kStun) continue;
    g_object_set(agent, "stun-server", server.host.c_str(), "stun-server-port", guint{server.port}, nullptr);
    break;
  }
  guint stream = nice_agent_add_stream(agent, 1);
  if (stream == 0) {
    g_object_unref(agent);
    return util::Error{"cannot create ice agent"};
  }
  nice_agent_set_stream_name(agent, stream, "application");
  if (options.port_min != 0 || options.port_max != 0) {
    // A zero maximum leaves the range open at the top: 5000 and 0 give 5000 to 65535.
    nice_agent_set_port_range(agent, stream, 1, options.port_min, options.port_max ? options.port_max : 65535);
  }
  for (const Server& server : options.servers) {
    if (server.kind != Server::Kind::kTurn) continue;
    // Remembers whether at least one relay was accepted, which decides how the destructor closes
    // the agent.
    has_turn |= nice_agent_set_relay_info(agent, stream, 1, server.host.c_str(), server.port, server.username.c_str(),
                                          server.password.c_str(), relay_type(server.transport));
  }

  std::unique_ptr<Agent> self(new Agent(agent, stream, handler, has_turn));
  // The callbacks keep this raw pointer. Moving the unique_ptr to the caller does not move the
  // Agent, so it stays valid until destruction.
  g_signal_connect(agent, "new-candidate-full", G_CALLBACK(on_candidate), self.get());
  g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), self.get());
  nice_agent_attach_recv(agent, stream, 1, context, on_receive, self.get());
  return self;
}

Agent::Agent(NiceAgent* agent, unsigned stream, Handler* handler, bool has_turn)
    : agent_(agent), stream_(stream), handler_(handler), has_turn_(has_turn) {}

Agent::~Agent() {
  // The agent can outlive this object while it closes, so signals and the receive callback are
  // detached first; a late one would reach a destroyed Agent.
  g_signal_handlers_disconnect_by_data(agent_, this);
  GMainContext* context = nullptr;
  g_object_get(agent_, "main-context", &context, nullptr);
  nice_agent_attach_recv(agent_, stream_, 1, context, nullptr, nullptr);
  if (has_turn_) {
    // Frees the relay allocations on the server before the agent goes away.
    nice_agent_close_async(
        agent_, [](GObject* agent, GAsyncResult*, gpointer) { g_object_unref(agent); }, nullptr);
    // The pending close now holds the last use of the agent, and its callback drops the reference,
    // so going on to the unref below would release it twice. The main context must keep running
    // for that callback to arrive.
    return;
  }
  nice_agent_remove_stream(agent_, stream_);
  g_object_unref(agent_);
}

Agent::Credentials Agent::local_credentials() const {
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  nice_agent_get_local_credentials(agent_, stream_, &ufrag, &pwd);
  // libnice hands over newly allocated strings. They are copied here, with null becoming empty,
  // and then released; g_free accepts null.
  Credentials credentials{ufrag ? ufrag : "", pwd ? pwd : ""};
  g_free(ufrag);
  g_free(pwd);
  return credentials;
}

bool Agent::set_remote_credentials(const std::string& ufrag, const std::string& pwd) {
  return nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str());
}

bool Agent::gather() {
  if (!nice_agent_gather_candidates(agent_, stream_)) return false;
  // Has to follow gathering, which is what creates the sockets.
  enlarge_socket_buffers();
  return true;
}

// SCTP bursts overflow the kernel's default UDP buffers, and every lost datagram costs a
// retransmission timeout.
void Agent::enlarge_socket_buffers() {
  GPtrArray* sockets = nice_agent_get_sockets(agent_, stream_, 1);
  if (sockets == nullptr) return;
  for (guint i = 0; i < sockets->len; ++i) {
    int fd = g_socket_get_fd(static_cast<GSocket*>(g_ptr_array_index(sockets, i)));
    // The results are ignored because this is best effort: Linux caps the request at its
    // configured maximum, so a socket may end up with less than 4 MiB.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  }
  g_ptr_array_unref(sockets);
}

// Returns 1 when the candidate was handed to libnice, 0 when it was skipped and -1 when it could
// not be parsed or was refused.
int Agent::add_remote_candidate(std::string_view line) {
  // The libnice parser expects the attribute prefix, so both forms of the line are accepted and
  // brought to that one.
  std::string full = line.starts_with("a=") ? std::string(line) : "a=" + std::string(line);
  NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent_, stream_, full.c_str());
  // An mDNS host name is no numeric address and fails to parse; it counts as skipped rather than
  // malformed. The trailing space makes the match end with the address field.
  if (candidate == nullptr) return full.find(".local ") != std::string::npos ? 0 : -1;
  int result = 0;
  if (candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP && !is_link_local(candidate->addr)) {
    GSList* list = g_slist_append(nullptr, candidate);
    result = nice_agent_set_remote_candidates(agent_, stream_, 1, list) < 0 ? -1 : 1;
    // Frees only the list node; the candidate itself is freed below, whether or not it was used.
    g_slist_free(list);
  }
  nice_candidate_free(candidate);
  return result;
}

void Agent::remote_candidates_done() { nice_agent_peer_candidate_gathering_done(agent_, stream_); }

bool Agent::send(const uint8_t* data, size_t size) {
  return nice_agent_send(agent_, stream_, 1, static_cast<guint>(size), reinterpret_cast<const gchar*>(data)) >= 0;
}

void Agent::restart() {
  // Without this, on_state would take the connection after the restart for a repeat and not report
  // it.
  connected_ = false;
  nice_agent_restart_stream(agent_, stream_);
}

bool Agent::reportable(const void* candidate) const {
  auto* c = static_cast<const NiceCandidate*>(candidate);
  return c->transport == NICE_CANDIDATE_TRANSPORT_UDP && !is_link_local(c->addr);
}

std::vector<std::string> Agent::local_candidates() const {
  std::vector<std::string> lines;
  GSList* candidates = nice_agent_get_local_candidates(agent_, stream_, 1);
  for (GSList* item = candidates; item != nullptr; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    if (reportable(candidate)) {
      gchar* sdp = nice_agent_generate_local_candidate_sdp(agent_, candidate);
      // Strips the "a=" prefix, so these lines have the same form as those from on_candidate.
      if (sdp != nullptr) lines.emplace_back(std::string_view(sdp).substr(2));
      g_free(sdp);
    }
    // The list and its candidates belong to this call, so each is freed, including those filtered
    // out.
    nice_candidate_free(candidate);
  }
  g_slist_free(candidates);
  return lines;
}

void Agent::on_candidate(NiceAgent* agent, void* candidate, gpointer data) noexcept {
  auto* self = static_cast<Agent*>(data);
  if (!self->reportable(candidate)) return;
  gchar* sdp = nice_agent_generate_local_candidate_sdp(agent, static_cast<NiceCandidate*>(candidate));
  if (sdp == nullptr) return;
  // The text is copied before g_free releases it. The candidate still belongs to libnice and is
  // not freed here.
  std::string line(std::string_view(sdp).substr(2));  // without "a="
  g_free(sdp);
  self->handler_->ice_candidate(std::move(line));
}

void Agent::on_state(NiceAgent*, guint, guint, guint state, gpointer data) noexcept {
  auto* self = static_cast<Agent*>(data);
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      // Both states occur on the way up, and READY may follow CONNECTED, so only the first is
      // passed on.
      if (self->connected_) return;
      self->connected_ = true;
      self->handler_->ice_state(State::kConnected);
      return;
    case NICE_COMPONENT_STATE_FAILED:
      // Clearing the flag lets a later recovery be reported as a new connection.
      self->connected_ = false;
      self->handler_->ice_state(State::kFailed);
      return;
    default:
      return;
  }
}

// The buffer is libnice's and is valid only during this call, so a handler that needs the bytes
// later must copy them.
void Agent::on_receive(NiceAgent*, guint, guint, guint size, gchar* data, gpointer self) noexcept {
  static_cast<Agent*>(self)->handler_->ice_datagram(reinterpret_cast<const uint8_t*>(data), size);
}

}  // namespace dc::ice
