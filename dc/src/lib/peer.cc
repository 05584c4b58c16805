/*
 * Puts a plain, mostly blocking interface over a connection that lives on the dc thread. create()
 * resolves servers on the caller's thread, then builds the connection on the dc thread;
 * descriptions and candidates go there too and wait for a result code, which becomes an error text
 * when negative. Reports come back through the queue shared with the connection. The channel
 * functions look a channel up by id instead and reach its connection through a weak pointer, so
 * they need no Peer.
 */
#include "peer.h"

#include <cstdlib>
#include <cstring>

#include "connection.h"
#include "event_queue.h"
#include "log.h"
#include "loop.h"
#include "util/log.h"
#include "util/text.h"

namespace dc {
namespace {

constexpr uint64_t kDefaultMaxMessageSize = 262144;
constexpr size_t kLabelBuffer = 64;

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string failed(const char* call, int32_t code) {
  return std::string(call) + " failed (" + std::to_string(code) + ")";
}

// The servers of the configuration that can be used; the others are left out with a line.
std::vector<ice::Server> usable_servers(const std::vector<std::string>& urls) {
  std::vector<ice::Server> servers;
  for (const std::string& url : urls) {
    if (has_nul(url)) continue;
    auto server = ice::parse_server_url(url);
    if (server) server = ice::resolve(std::move(*server));
    // Catches both a parse failure and a failed resolve. The URL may hold a password, which
    // log::write masks.
    if (!server) {
      log::write(log::kWarn, "ice server left out (" + server.error() + "): " + url);
      continue;
    }
    servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace

struct Peer::Impl {
  std::shared_ptr<detail::Connection> connection;
  std::shared_ptr<EventReceiver::Queue> queue;
  bool events_taken = false;
  std::atomic<bool> closed{false};
};

Peer::Peer() : impl_(std::make_unique<Impl>()) {}

Peer::~Peer() { close(); }

util::Result<std::unique_ptr<Peer>> Peer::create(const Config& config) {
  log::init_level(log_level_from_env(log::kDebug));

  detail::ConnectionOptions options;
  options.offerer = false;
  // Resolving can block on DNS, so it happens here and not inside the call() below, where it would
  // stall every connection on the dc thread.
  options.ice.servers = usable_servers(config.ice_servers);
  if (config.bind_address && !has_nul(*config.bind_address) && !util::is_blank(*config.bind_address)) {
    options.ice.bind_address = *config.bind_address;
  }
  options.ice.port_min = config.port_range_begin;
  options.ice.port_max = config.port_range_end;
  if (config.max_message_size > 0) options.max_message_size = static_cast<uint64_t>(config.max_message_size);

  auto queue = std::make_shared<EventReceiver::Queue>();
  auto connection = detail::Loop::instance().call([&] { return detail::Connection::create(options, queue); });
  if (!connection) {
    log::write(log::kWarn, "peer connection refused: " + connection.error());
    return util::Error{failed("rtcCreatePeerConnection", kErrFailure)};
  }
  // The Peer is made only after the connection exists, since its destructor runs close(), which
  // dereferences that pointer.
  std::unique_ptr<Peer> peer(new Peer());
  peer->impl_->connection = std::move(*connection);
  peer->impl_->queue = std::move(queue);
  return peer;
}

EventReceiver Peer::events() {
  if (impl_->events_taken) {
    util::log_err("events already taken");
    std::abort();
  }
  impl_->events_taken = true;
  return EventReceiver(impl_->queue);
}

util::Status Peer::set_remote_description(const std::string& sdp, const std::string& type) {
  if (has_nul(sdp) || has_nul(type)) return util::Error{"bad sdp"};
  // close() moves the connection pointer away, so a closed peer must be turned back before the
  // pointer is used.
  if (impl_->closed) return util::Error{failed("rtcSetRemoteDescription", kErrState)};
  auto& connection = impl_->connection;
  // Capturing by reference works because call() returns only after the task has run.
  int32_t code = detail::Loop::instance().call([&] { return connection->set_remote_description(sdp, type); });
  if (code < 0) return util::Error{failed("rtcSetRemoteDescription", code)};
  return {};
}

util::Status Peer::add_remote_candidate(const std::string& cand) {
  if (has_nul(cand)) return util::Error{"bad cand"};
  if (impl_->closed) return util::Error{failed("rtcAddRemoteCandidate", kErrState)};
  auto& connection = impl_->connection;
  int32_t code = detail::Loop::instance().call([&] { return connection->add_remote_candidate(cand); });
  if (code < 0) return util::Error{failed("rtcAddRemoteCandidate", code)};
  return {};
}

void Peer::close() {
  // The exchange lets one caller through, so the pointer is moved once even when the destructor
  // follows an explicit close().
  if (impl_->closed.exchange(true)) return;
  // The connection is torn down and released on the dc thread, where it lives.
  detail::Loop::instance().call([connection = std::move(impl_->connection)]() mutable {
    connection->close();
    // Without this reset the captured pointer would be released with the task object, on the
    // calling thread.
    connection.reset();
  });
}

std::string Peer::dc_label(int32_t channel) {
  auto found = detail::find_channel(channel);
  // The limit applies to the raw bytes, before the UTF-8 repair: 63 pass, 64 give an empty string.
  if (!found || found->label.size() >= kLabelBuffer) return "";
  std::string label = util::lossy_utf8(found->label);
  while (!label.empty() && label.back() == '\0') label.pop_back();
  return label;
}

int32_t send_message(int32_t channel, std::span<const uint8_t> bytes) {
  auto found = detail::find_channel(channel);
  if (!found) return kErrInvalid;
  auto connection = found->connection.lock();
  if (!connection) return kErrState;
  return connection->enqueue_send(found, bytes);
}

int32_t close_channel(int32_t channel) {
  auto found = detail::find_channel(channel);
  if (!found) return kErrInvalid;
  // The weak pointer keeps a queued close from prolonging the connection's life; if the connection
  // is gone by then the task does nothing, though 0 was already returned.
  detail::Loop::instance().post([weak = found->connection, channel] {
    if (auto connection = weak.lock()) connection->close_channel(channel);
  });
  return 0;
}

int64_t buffered_amount(int32_t channel) {
  auto found = detail::find_channel(channel);
  return found ? found->buffered.load() : int64_t{kErrInvalid};
}

int32_t log_level_from_env(int32_t fallback) {
  const char* value = std::getenv("KNB_ICE_LOG");
  // A string_view must not be built from a null pointer.
  if (value == nullptr) return fallback;
  std::string_view word = value;
  if (word == "none") return log::kNone;
  if (word == "fatal") return log::kFatal;
  if (word == "error") return log::kError;
  if (word == "warn" || word == "warning") return log::kWarn;
  if (word == "info") return log::kInfo;
  if (word == "debug") return log::kDebug;
  if (word == "verbose") return log::kVerbose;
  return fallback;
}

}  // namespace dc
