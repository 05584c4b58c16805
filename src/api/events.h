// The events socket: GET /api/events?token=... upgrades to a WebSocket that tells the client
// about changes in the library as they happen. Frames are compact JSON text, members in order:
//   {"scope":"hello"}                                   once, first
//   {"scope":"buttons","path":"buttons/x/button.yml","resync":false}   one per change event
//   {"resync":true,"scope":"*"}                         the client fell behind and lost events
// The socket sends no pings and has no idle time-out; messages from the client are ignored,
// and a Close frame from it ends the socket.
#pragma once

#include <string>

#include "api/event_channel.h"
#include "api/http.h"
#include "api/state.h"
#include "api/websocket.h"

namespace api {

// Refusals before the token: a query that cannot be read (query.h), then a request that is not
// a WebSocket upgrade (websocket.h). Then the query's `token` must be the current token (the
// Authorization header is not looked at): 401 otherwise. The receiver is subscribed before the
// upgrade is answered, so nothing sent from then on is missed.
asio::awaitable<Response> get_events(const ApiState& state, Request& request);

// The hello frame, then events and lag reports until the client or the channel ends or a send
// fails.
asio::awaitable<void> events_socket(WebSocket& socket, EventReceiver receiver);

std::string change_frame(const WatchEvent& event);

}  // namespace api
