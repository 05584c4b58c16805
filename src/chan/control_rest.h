// The channel's control REST: a small HTTP server on 127.0.0.1 (whatever the REST API's access
// range) through which the page and local tools read the phone channel's state and manage
// pairing. It never touches the controller: each route sends a command to the channel loop and
// waits for its reply, without a time limit.
//
//   GET  /api/channel/qr.svg[?key=K]  the QR code of K, or of a new pairing key when K is absent or empty
//   GET  /api/channel/devices         [{"dev_id", "name", "paired_at"}, ...]
//   POST /api/channel/pairing-key     {"key"}; 503 {"error", "ok": false}
//   POST /api/channel/unpair          {"dev_id"} as JSON -> {"ok": true}; 400 {"error", "ok": false}
//   GET  /api/channel/hub-state       {"connected", "state": "connected"|"connecting"|"down"|"idle"}
//
// Every request takes the REST API's bearer token, except CORS preflights and the QR code of a
// key given in the query (an image element cannot send the header; it only draws what it is
// given). While the token is empty every request is refused. Bodies are capped at 16 KiB and
// request heads at the HTTP layer's 64 KiB. Other paths answer 404, other methods 405. Its
// connections share the API's cap and time-outs (api/connection.h, api/connection_registry.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "api/router.h"
#include "api/state.h"
#include "chan/cmd.h"
#include "store/channel_port.h"

namespace chan {

inline constexpr size_t kControlBodyLimit = 16 * 1024;

// Preflights of the five paths answer 200 with Access-Control-Allow-Origin "*" and the allowed
// methods and headers (404 for other paths); every other reply gets Access-Control-Allow-Origin "*".
api::CorsPolicy cors_mw();

// The five routes over the loop's queue, checking the token read from `token` on every request
// (so a rotated token applies at once).
api::Router control_router(std::shared_ptr<CmdQueue> queue, std::shared_ptr<const api::SharedToken> token);

// Prints "[chan] control REST on http://127.0.0.1:{port}/api/channel/*", then serves on a thread
// of its own until the server fails ("chan rest bind: {e}" when the port cannot be bound,
// "[chan] control REST stopped: {e}" later). Returns at once.
void spawn_channel_rest(std::shared_ptr<CmdQueue> queue, std::shared_ptr<const api::SharedToken> token, uint16_t port);

}  // namespace chan
