// The controller's tick: hub link upkeep, one hub frame, or else the phones and their restarts.
#include <boost/asio/this_coro.hpp>

#include "dc/src/chan/chan.h"
#include "util/log.h"
#include "util/text.h"

namespace dc::chan {
namespace {

constexpr uint64_t kRecoveryRetryS = 30;
// Lower bound for the reconnect wait, whatever the backoff says.
constexpr uint64_t kMinConnectWaitS = 3;
// With a ping every 25 s, at least two pings go out within this time before the link is given up.
constexpr uint64_t kSilenceLimitS = 74;  // more than this without a JSON frame: half-open
constexpr uint64_t kPingEveryS = 25;
// Keeps the wait for a hub frame short, since the phones are served only after it.
constexpr std::chrono::milliseconds kFrameWait{2};

// Gives an empty string for a non-object, a missing key or a value that is not text, so callers
// need only one empty() check.
std::string text_field(const util::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Built outside the coroutines: GCC 12 miscompiles braced JSON initializers inside them.
util::Json ping_frame() { return {{"type", "ping"}}; }
util::Json ice_restart_frame(const std::string& to, uint32_t attempt) {
  return {{"type", "ice_restart"}, {"to", to}, {"n", attempt}};
}
util::Json one_text(const char* key, const std::string& value) { return {{key, value}}; }

}  // namespace

// One pass of the controller. A tick that receives a hub frame handles it and returns, so the
// phones are pumped only in a tick without one. `now` is read once at the start and is the time
// stored for connects, pings and received frames.
boost::asio::awaitable<void> Chan::tick() {
  if (gone) co_return;
  const Instant now = deps.now();

  if (!recovery_done && (!last_recovery_try || elapsed_s(now, *last_recovery_try) >= kRecoveryRetryS)) {
    // Set before the attempt, so that a failure also waits 30 s before the next one.
    last_recovery_try = now;
    util::Result<size_t> count = recover_known_phones();
    if (count) {
      recovery_done = true;
      sync_known_marker();
      util::log_err("[chan] recovered known phones: " + std::to_string(*count));
    } else {
      util::log_err("[chan] recover known phones: " + util::log_safe(count.error()) + " (retry in 30s)");
    }
  }

  // Without a phone or a pairing window nothing needs the hub, so the link is dropped, unless
  // held_open asks for it to be kept up.
  if (phones.empty() && !pairing_deadline) {
    if (!held_open) {
      if (ws) {
        drop_ws();
        util::log_err("[chan] hub ws disconnected (no phone, no pairing window)");
      }
      co_return;
    }
  }
  // The deadline matters only while no phone is known; once there is one, it must not close the
  // link.
  if (!phones.empty()) pairing_deadline.reset();

  if (!ws || ws->closed) {
    // A backoff of 1 still waits 3 s, and one of 8 waits 8 s. The very first attempt has no
    // earlier time to compare with and starts at once.
    const uint64_t wait = std::max(backoff_s, kMinConnectWaitS);
    if (last_connect_try && elapsed_s(now, *last_connect_try) < wait) co_return;
    last_connect_try = now;
    connected = false;
    connect_failed = false;
    util::log_err("[chan] hub ws closed — connecting… (backoff " + std::to_string(wait) + "s)");
    util::Result<std::unique_ptr<Ws>> fresh = co_await deps.connect_ws(ws_url, keepalive);
    if (fresh) {
      on_connected(std::move(*fresh), now);
    } else {
      connect_failed = true;
      backoff_s = next_backoff_s(backoff_s);
      util::log_err("[chan] hub ws connect failed: " + util::log_safe(fresh.error()) + " (next in " +
                    std::to_string(backoff_s) + "s)");
    }
    // Ends the tick after a failed connect, as the steps below use ws without checking it.
    if (!ws || ws->closed) co_return;
  }

  if (phones.empty() && pairing_deadline && now >= *pairing_deadline) {
    pairing_deadline.reset();
    drop_ws();
    util::log_err("[chan] pairing window (TTL×2) expired w/o phone — hub ws disconnected");
    co_return;
  }

  // Any JSON frame from the hub refreshes last_rx, not just the answer to a ping. Exactly 74 s
  // still passes; 75 s forces the reconnect.
  if (connected && last_rx && elapsed_s(now, *last_rx) > kSilenceLimitS) {
    util::log_err("[chan] hub ws silent " + std::to_string(elapsed_s(now, *last_rx)) +
                  "s (no pong) — half-open, forcing reconnect");
    // Only marks the connection dead: a later tick sees the flag and reconnects once the backoff
    // allows. The old times are cleared so that they are not held against the next connection.
    ws->closed = true;
    connected = false;
    last_rx.reset();
    last_ping.reset();
    co_return;
  }

  if (connected && (!last_ping || elapsed_s(now, *last_ping) >= kPingEveryS)) {
    // Set before sending, so a ping that fails is not repeated on the next tick.
    last_ping = now;
    co_await send_hub(ping_frame());
  }

  // A phone's queued events end the wait for a hub frame: its request is answered in this tick
  // rather than after the rest of the wait. A frame already queued still comes first.
  phone_activity->arm(co_await boost::asio::this_coro::executor, [this] {
    if (ws) ws->wake();
  });
  // wake() does nothing before recv() is waiting, so events that are already queued are covered by
  // a wait of zero instead.
  std::optional<util::Json> frame =
      co_await ws->recv(phone_activity->queued() ? std::chrono::milliseconds(0) : kFrameWait);
  phone_activity->disarm();
  if (frame) {
    last_rx = now;
    co_await handle_hub_frame(*frame, now);
    co_return;
  }

  phone_activity->clear();  // what is queued from here on is for the next tick
  // The ids are copied because pumping suspends and may remove phones, which would break an
  // iteration over the map itself.
  std::vector<std::string> ids;
  for (const auto& [dev_id, phone] : phones) ids.push_back(dev_id);
  for (const std::string& dev_id : ids) co_await pump_phone(dev_id);
  // Runs after the phones' events, so that a message just read can still cancel its phone's
  // restart.
  co_await pump_restarts();
}

// Sends each restart request that is due and gives up on phones that have used all their attempts.
// It reads the clock again, since pumping the phones may have taken a while.
boost::asio::awaitable<void> Chan::pump_restarts() {
  const Instant now = deps.now();
  std::vector<std::string> ids;
  for (const auto& [dev_id, phone] : phones) ids.push_back(dev_id);
  for (const std::string& dev_id : ids) {
    auto it = phones.find(dev_id);
    if (it == phones.end() || !it->second.restarting) continue;
    // No value means either that the next attempt is not due yet or that none is left; the attempt
    // count in the branch below tells the two apart.
    if (std::optional<uint32_t> attempt = it->second.restart.take_due(now)) {
      util::log_err("[chan] " + util::log_safe(dev_id) + " → ice_restart #" + std::to_string(*attempt));
      co_await send_hub(ice_restart_frame(dev_id, *attempt));
    } else if (it->second.restart.attempts >= RestartPolicy::kMaxAttempts) {
      util::log_err("[chan] " + util::log_safe(dev_id) + " restart exhausted — dropping session (phone rebuild)");
      drop_phone_session(dev_id);
      co_await backend->on_event("phone_gone", dev_id, util::Json::object());
    }
  }
}

// Types not listed here have no effect beyond the last_rx that tick() has already refreshed.
boost::asio::awaitable<void> Chan::handle_hub_frame(const util::Json& frame, Instant now) {
  const std::string type = text_field(frame, "type");
  if (type == "unpair" || type == "bye" || type == "offer" || type == "answer" || type == "candidate" ||
      type == "ice_restart") {
    co_await handle_relayed(type, frame);
  } else if (type == "pair_request") {
    co_await handle_pair_request(frame, now);
  } else if (type == "device_renamed") {
    const std::string dev_id = text_field(frame, "dev_id"), name = text_field(frame, "name");
    if (dev_id.empty() || name.empty()) co_return;
    // The backend hears of the new name even when the phone is not in the registry.
    if (auto it = phones.find(dev_id); it != phones.end()) it->second.name = name;
    co_await backend->on_event("renamed", dev_id, one_text("name", name));
  } else if (type == "device_removed") {
    const std::string dev_id = text_field(frame, "dev_id");
    // erase() returns 0 for an unknown id, so a repeated frame does not report the removal twice.
    if (dev_id.empty() || phones.erase(dev_id) == 0) co_return;
    sync_known_marker();
    co_await backend->on_event("device_removed", dev_id, util::Json::object());
  }
}

// Frames without a sender are ignored. "unpair" is handled before the registry lookup and so works
// for an unknown sender too; everything else needs a known phone.
boost::asio::awaitable<void> Chan::handle_relayed(const std::string& type, const util::Json& frame) {
  const std::string from = text_field(frame, "from");
  if (from.empty()) co_return;
  if (type == "unpair") {
    util::log_out("[chan] relay unpair from " + util::log_safe(from));
    util::Status unpaired = co_await unpair_phone(from);
    if (!unpaired) {
      util::log_err("[chan] unpair " + util::log_safe(from) +
                    ": hub unpair failed: " + util::log_safe(unpaired.error()) + " — local session only");
      drop_phone_session(from);
    }
    co_return;
  }
  auto it = phones.find(from);
  if (it == phones.end()) co_return;
  Phone& phone = it->second;

  if (type == "ice_restart") {
    util::log_out("[chan] relay ice_restart from " + util::log_safe(from) + " — waiting for fresh offer");
    // No request is sent back: the flag stays set until the phone's next offer clears it.
    reset_session(phone);
    phone.restarting = true;
    co_return;
  }
  if (type == "bye") {
    util::log_out("[chan] relay bye from " + util::log_safe(from));
    drop_phone_session(from);
    co_return;
  }
  if (type == "candidate") {
    const std::string cand = text_field(frame, "cand");
    if (filter_ipv6_remote() && candidate_is_ipv6(cand)) {
      // The fifth word of a candidate line is its address: "candidate:1 1 udp 2122 fe80::1 5000
      // typ host" logs fe80::1. A shorter line logs "?".
      std::vector<std::string_view> pieces = util::split_whitespace(cand);
      util::log_out("[chan] " + util::log_safe(from) + " candidate: dropped IPv6 (" +
                    (pieces.size() >= 5 ? util::log_safe(pieces[4]) : std::string("?")) + ")");
      co_return;
    }
    // A candidate that arrives before there is a connection is discarded, and one the connection
    // refuses does not end the session.
    if (phone.peer) (void)phone.peer->add_remote_candidate(cand);
    co_return;
  }

  // "offer" (a new session) and "answer".
  if (type == "offer") {
    // An offer starts the session over, while an answer goes to the existing connection; one is
    // created below if there is none.
    reset_session(phone);
    phone.restarting = false;
  }
  if (!phone.peer) {
    Config config{.ice_servers = turn_ice_urls_cached(), .bind_address = ice_bind_address()};
    util::Result<PeerLayer::Created> created = deps.peers->create(config);
    // The TURN fetch may have taken long, but nothing else runs meanwhile: `phone` is still valid.
    if (!created) {
      util::log_err("[chan] peer create " + util::log_safe(from) + ": " + util::log_safe(created.error()));
      co_return;
    }
    phone.peer = std::move(created->conn);
    phone.events = std::move(created->events);
    // Runs on the posting thread, so it captures the activity object and not the controller, whose
    // state belongs to the executor.
    phone.events->set_wakeup([activity = phone_activity] { activity->notify(); });
  }
  std::string sdp = text_field(frame, "sdp");
  if (type == "offer" && filter_ipv6_remote() && sdp.find("a=candidate:") != std::string::npos) {
    std::string stripped = strip_ipv6_candidates(sdp);
    // The stripped text differs in size only if lines were removed: 900 bytes cut to 820 logs 80B.
    if (stripped.size() != sdp.size()) {
      util::log_out("[chan] " + util::log_safe(from) + " offer: dropped " +
                    std::to_string(sdp.size() - stripped.size()) + "B of IPv6 candidate lines");
    }
    sdp = std::move(stripped);
  }
  (void)phone.peer->set_remote_description(sdp, type);
}

// The backend is told of every request, including those that are not approved here.
boost::asio::awaitable<void> Chan::handle_pair_request(const util::Json& frame, Instant now) {
  const std::string pair_id = text_field(frame, "pair_id");
  co_await backend->on_event("pair_request", pair_id, one_text("device_name", text_field(frame, "device_name")));
  // Only a pairing window this desktop opened itself allows an approval: a paired phone can run
  // commands and read files here.
  if (!auto_approve || !approval_deadline || now >= *approval_deadline) co_return;
  util::Result<util::Json> reply = deps.hub->approve_pairing(hub, ident, pair_id);
  // A failed approval leaves the window open, so a later request can still succeed.
  if (!reply) co_return;
  const std::string dev_id = text_field(*reply, "dev_id");
  if (dev_id.empty()) {
    util::log_err("[chan] pairing approval without dev_id — ignored");
    co_return;
  }
  std::string paired_at = text_field(*reply, "paired_at");
  // text_field() gives an empty string for a missing field as well, so presence is tested
  // separately; the current time is used only when the hub sent no text.
  const bool has_paired_at = reply->is_object() && reply->contains("paired_at") && (*reply)["paired_at"].is_string();
  // Pairing a known device again replaces its whole entry.
  phones.insert_or_assign(dev_id,
                          fresh_phone(dev_id, text_field(*reply, "name"), has_paired_at ? paired_at : iso_utc_now()));
  // Clearing the approval deadline makes one window good for one phone; the next request needs a
  // new window.
  pairing_deadline.reset();
  approval_deadline.reset();
  sync_known_marker();
  co_await backend->on_event("paired", dev_id, util::Json::object());
}

}  // namespace dc::chan
