// The controller's outside world, behind interfaces so that its rules run against fakes: the hub's
// REST calls, the signalling WebSocket, the peer connection layer and the monotonic clock.
// live_chan_deps() gives the real ones.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dc/src/chan/hub_client.h"
#include "dc/src/lib/peer.h"
#include "util/json.h"
#include "util/result.h"

namespace dc::chan {

using Instant = std::chrono::steady_clock::time_point;

// The hub's REST endpoints (hub_client.h has their contracts).
class HubApi {
 public:
  virtual ~HubApi() = default;
  virtual util::Result<DeskIdent> register_desktop(const std::string& hub, const std::string& name,
                                                   const std::optional<std::string>& machine_id) = 0;
  virtual KeepaliveConfig fetch_keepalive(const std::string& hub) = 0;
  virtual util::Result<util::Json> open_pairing(const std::string& hub, const DeskIdent& ident) = 0;
  virtual util::Result<util::Json> approve_pairing(const std::string& hub, const DeskIdent& ident,
                                                   const std::string& pair_id) = 0;
  virtual util::Result<util::Json> unpair_device(const std::string& hub, const DeskIdent& ident,
                                                 const std::string& dev_id) = 0;
  virtual std::vector<std::string> turn_ice_urls(const std::string& hub, const DeskIdent& ident) = 0;
  virtual util::Result<std::vector<DeviceInfo>> list_devices(const std::string& hub, const DeskIdent& ident) = 0;
};

// The calls of hub_client.h over HTTP.
std::shared_ptr<HubApi> rest_hub_api();

// The hub signalling connection: one JSON value per text frame out, one item of the stream in.
// Used by one coroutine at a time on the controller's (single-threaded) executor.
class Ws {
 public:
  virtual ~Ws() = default;  // closes the connection without a close frame

  // Known dead: set by recv on a close frame, the end of the stream or a read error, and by the
  // controller's silence limit. A closed Ws is never read again.
  bool closed = false;

  // One text frame holding the value as compact JSON. Errors are the client's text.
  virtual boost::asio::awaitable<util::Status> send(const util::Json& value) = 0;

  // The next frame that parses as JSON (text or binary), waiting at most `wait`. None when
  // nothing came, for frames that are not JSON and control frames; a close frame, the end of the
  // stream and a read error set `closed` and log their line.
  virtual boost::asio::awaitable<std::optional<util::Json>> recv(std::chrono::milliseconds wait) = 0;

  // Ends the wait of a recv() under way at once: it returns a frame queued by then, or none.
  // On the executor; does nothing when no recv() is waiting.
  virtual void wake() = 0;

  // A close frame without code or reason; errors are ignored.
  virtual boost::asio::awaitable<void> close() = 0;
};

using WsConnector = std::function<boost::asio::awaitable<util::Result<std::unique_ptr<Ws>>>(
    const std::string& url, const KeepaliveConfig& keepalive)>;

// Connects a Beast WebSocket ("ws://" plain, "wss://" with TLS verified against the system's
// trust store). Errors begin with "IO error: ", "TLS error: ", "HTTP error: ", "URL error: " or
// "WebSocket protocol error: "; none contains the URL.
boost::asio::awaitable<util::Result<std::unique_ptr<Ws>>> connect_ws(const std::string& url,
                                                                     const KeepaliveConfig& keepalive);

// One phone session's peer connection; destroying it closes the connection.
class PeerConn {
 public:
  virtual ~PeerConn() = default;
  virtual util::Status set_remote_description(const std::string& sdp, const std::string& type) = 0;
  virtual util::Status add_remote_candidate(const std::string& cand) = 0;
  virtual void close() = 0;
};

// The receiving end of a connection's event queue.
class PeerEvents {
 public:
  virtual ~PeerEvents() = default;
  virtual std::optional<Event> try_receive() = 0;  // never blocks
  // Called on the posting thread after each event is queued; it must not block.
  virtual void set_wakeup(std::function<void()> wakeup) = 0;
};

// The peer connection layer: creating connections and using channels by id.
class PeerLayer {
 public:
  struct Created {
    std::unique_ptr<PeerConn> conn;
    std::unique_ptr<PeerEvents> events;
  };
  virtual ~PeerLayer() = default;
  virtual util::Result<Created> create(const Config& config) = 0;
  // 0 or more when the message was queued, a negative code otherwise.
  virtual int32_t send(int32_t channel, std::span<const uint8_t> bytes) = 0;
  virtual std::string label(int32_t channel) = 0;
};

struct ChanDeps {
  std::shared_ptr<HubApi> hub;
  WsConnector connect_ws;
  std::shared_ptr<PeerLayer> peers;
  std::function<Instant()> now;
};

// The real hub over HTTP, the Beast WebSocket, the dc peer layer and the steady clock.
ChanDeps live_chan_deps();

}  // namespace dc::chan
