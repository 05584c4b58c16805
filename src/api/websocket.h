// api::WebSocket: a connection taken over as a WebSocket after a handler asked for the upgrade
// (Response::upgrade). The server answers pings and completes close handshakes itself; the
// handler sees data messages and the end of the connection.
#pragma once

#include <optional>
#include <string>

#include "api/http.h"

namespace api {

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Sends one text frame; false when the connection has failed.
  virtual asio::awaitable<bool> send_text(std::string text) = 0;

  enum class Incoming {
    Message,  // a text or binary message from the client
    Ended,    // a Close frame, a read error or the end of the client's stream
  };
  // Waits for the client's next message. Cancelling it (a race with `||`) leaves the socket fit
  // only for closing.
  virtual asio::awaitable<Incoming> receive() = 0;
};

// The refusal of a request that is not a valid WebSocket upgrade: 405 when its method is not
// GET, 400 when Connection lacks "upgrade", Upgrade lacks "websocket", Sec-WebSocket-Version is
// not 13 or Sec-WebSocket-Key is missing. None for a valid one.
std::optional<Response> websocket_upgrade_refusal(const Request& request);

}  // namespace api
