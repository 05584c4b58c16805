// Construction, the pairing key, event pushes and the going-away announcement.
#include "dc/src/chan/chan.h"

#include "dc/src/chan/ident_files.h"
#include "dc/src/chan/wire.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"

namespace dc::chan {
namespace {

// The identity from channel.json, or a fresh registration saved there when the file cannot be
// read as text (missing, unreadable, not UTF-8).
util::Result<DeskIdent> load_or_register(HubApi& api, const ChanOpts& opts) {
  // Without an identity path no machine token goes along and nothing is written, so a later start
  // registers anew.
  if (!opts.identity_path) return api.register_desktop(opts.hub, opts.name, std::nullopt);
  // Text that reads but does not parse returns the parser's error. It does not fall through to a
  // new registration, so a damaged file is never overwritten here.
  if (util::Result<std::string> text = util::read_text_file(*opts.identity_path)) return parse_desk_ident(*text);
  // The token comes before the hub call: if it can be neither loaded nor created, the function
  // returns without having registered anything.
  util::Result<std::string> token = load_or_create_machine_token(machine_token_file(*opts.identity_path));
  if (!token) return util::Error{token.error()};
  util::Result<DeskIdent> ident = api.register_desktop(opts.hub, opts.name, *token);
  if (!ident) return ident;
  // A failed save only means the next start registers again.
  (void)save_desk_ident(*opts.identity_path, *ident);
  return ident;
}

}  // namespace

uint64_t elapsed_s(Instant now, Instant since) {
  // Without this guard a negative difference would turn into a huge unsigned number.
  if (now <= since) return 0;
  // The cast cuts fractions off, so 2.9 s counts as 2.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

uint64_t next_backoff_s(uint64_t backoff_s) {
  constexpr uint64_t kFirstS = 3, kLongestS = 30;
  // Starting from 0 the waits run 3, 6, 12, 24, 30, 30: the fifth would be 48 and is capped.
  return backoff_s == 0 ? kFirstS : std::min(2 * backoff_s, kLongestS);
}

// A wake still posted must not reach a controller that is gone.
Chan::~Chan() { phone_activity->disarm(); }

// Registration comes first because its desk_id and secret go into the WebSocket URL. `deps` is
// still read through its hub while the object is filled, so it may be moved only at the end.
util::Result<std::unique_ptr<Chan>> Chan::create(ChanOpts opts, std::shared_ptr<Backend> backend, ChanDeps deps) {
  util::Result<DeskIdent> ident = load_or_register(*deps.hub, opts);
  if (!ident) return util::Error{ident.error()};

  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Chan> chan(new Chan());
  chan->hub = opts.hub;
  chan->ident = std::move(*ident);
  chan->ws_url = ws_base(chan->hub) + "/api/v2/signaling/ws?role=desktop&desk_id=" + chan->ident.desk_id +
                 "&secret=" + chan->ident.secret;
  // The environment is applied last and so wins over what the hub sent.
  chan->keepalive = apply_env_keepalive(deps.hub->fetch_keepalive(chan->hub));
  util::log_err("[chan] tcp keepalive config idle=" + std::to_string(chan->keepalive.idle_s) + "s interval=" +
                std::to_string(chan->keepalive.interval_s) + "s retries=" + std::to_string(chan->keepalive.retries));

  chan->uploads_dir = opts.uploads_dir.value_or("./uploads");
  std::error_code ec;
  // A folder that cannot be made is logged and does not stop the creation.
  std::filesystem::create_directories(chan->uploads_dir, ec);
  if (ec) {
    util::log_err("[chan] uploads dir " + util::to_compact(util::Json(chan->uploads_dir.string())) + ": " +
                  util::fs_error_text(ec));
  }

  if (opts.identity_path) {
    std::filesystem::path folder = opts.identity_path->parent_path();
    // A bare "channel.json" has an empty parent path, which stands for the current folder.
    chan->identity_dir = folder.empty() ? std::filesystem::path(".") : folder;
    // symlink_status does not follow links, so a dangling link counts as a marker too. The call
    // rewrites `ec` before the last operand reads it; a failed lookup leaves the flag false.
    chan->held_open = std::filesystem::symlink_status(*chan->identity_dir / kPhonesSeenMarker, ec).type() !=
                          std::filesystem::file_type::not_found &&
                      !ec;
  }
  chan->backend = std::move(backend);
  chan->auto_approve = opts.auto_approve;
  chan->deps = std::move(deps);
  return chan;
}

// Starts the bookkeeping of a new link afresh, so that no receive time, ping or backoff of the
// former one carries over.
void Chan::on_connected(std::unique_ptr<Ws> fresh, Instant now) {
  ws = std::move(fresh);
  connected = true;
  connect_failed = false;
  last_rx = now;
  last_ping.reset();
  backoff_s = 0;
  util::log_err("[chan] hub ws connected");
}

// Leaves `backoff_s` alone; on_connected sets it back to 0 once a link is up.
void Chan::drop_ws() {
  ws.reset();
  connected = false;
  connect_failed = false;
}

boost::asio::awaitable<util::Status> Chan::ensure_connected() {
  if (ws && !ws->closed) {
    connected = true;
    co_return util::Status{};
  }
  connect_failed = false;
  util::Result<std::unique_ptr<Ws>> fresh = co_await deps.connect_ws(ws_url, keepalive);
  if (!fresh) {
    connect_failed = true;
    co_return util::Error{fresh.error()};
  }
  // The clock is read after the await, so `last_rx` marks when the link came up and not when the
  // attempt began.
  on_connected(std::move(*fresh), deps.now());
  co_return util::Status{};
}

// Both deadlines are set after the hub has answered, so a failed connection or call leaves an
// earlier window as it was.
boost::asio::awaitable<util::Result<std::string>> Chan::new_pairing_key() {
  util::Status link = co_await ensure_connected();
  if (!link) co_return util::Error{"Pairing isn't available on this network — " + link.error()};
  util::Result<util::Json> reply = deps.hub->open_pairing(hub, ident);
  if (!reply) co_return util::Error{reply.error()};

  // 300 s stands in for a missing or unusable "ttl", and smaller values are raised to 30. A ttl of
  // 10 thus becomes 30 and gives a window of 60 s.
  uint64_t ttl = 300;
  if (reply->is_object()) {
    auto it = reply->find("ttl");
    if (it != reply->end() && util::as_unsigned(*it)) ttl = std::max<uint64_t>(*util::as_unsigned(*it), 30);
  }
  // A lifetime too large for the clock keeps the window open for as long as the clock can say.
  const uint64_t doubled = ttl > UINT64_MAX / 2 ? UINT64_MAX : 2 * ttl;
  // The cap is 3,153,600,000 s; a signed 64-bit count of nanoseconds reaches about 292 years, so
  // adding this to the current time has room.
  const uint64_t window_s = std::min<uint64_t>(doubled, 100ULL * 365 * 24 * 3600);
  const Instant deadline = deps.now() + std::chrono::seconds(window_s);
  pairing_deadline = deadline;
  approval_deadline = deadline;
  util::log_err("[chan] pairing window open — key valid " + std::to_string(ttl) + "s (ttl), window " +
                std::to_string(doubled) + "s");
  auto key = reply->is_object() ? reply->find("key") : reply->end();
  // A reply without a string "key" gives an empty string, not an error.
  co_return key != reply->end() && key->is_string() ? key->get<std::string>() : std::string();
}

// The event enters the ring whether or not a phone is ready. Revisions start at 1 and rise by one;
// after 300 events the ring holds 45 to 300.
void Chan::push_event(const std::string& scope, const std::string& path) {
  ++rev;
  event_ring.push_back({rev, scope, path});
  while (event_ring.size() > kEventRingSize) event_ring.pop_front();
  const std::string bytes = wire_bytes({{"t", "ev"}, {"rev", rev}, {"scope", scope}, {"path", path}});
  std::vector<std::string> ready;
  for (const auto& [dev_id, phone] : phones) {
    if (phone.ready) ready.push_back(dev_id);
  }
  for (const std::string& dev_id : ready) {
    // at() throws for an unknown id, so entries must not leave the map while this loop runs.
    Phone& phone = phones.at(dev_id);
    if (phone.peer && phone.main_dc) send_logged(*deps.peers, *phone.main_dc, bytes, dev_id, "ev");
  }
}

boost::asio::awaitable<uint64_t> Chan::announce_going_away(const std::string& reason) {
  // Set before the first suspension, so other work on the executor already sees it while the
  // frames go out.
  gone = true;
  const std::string normalized = normalize_going_away_reason(reason);
  util::Json message = going_away_msg(normalized, ident.name);
  const std::string bytes = wire_bytes(message);
  util::Json frame = message;
  frame["type"] = "desk_going_away";

  // The ids are copied because the awaits below let other code change the map; each phone is
  // looked up again before use.
  std::vector<std::string> known;
  for (const auto& [dev_id, phone] : phones) known.push_back(dev_id);
  uint64_t told = 0;
  for (const std::string& dev_id : known) {
    auto it = phones.find(dev_id);
    if (it != phones.end() && it->second.peer && it->second.main_dc && it->second.ready &&
        send_logged(*deps.peers, *it->second.main_dc, bytes, dev_id, "going-away")) {
      ++told;
    }
    // The hub frame goes out even when the data channel took the message, but it does not add to
    // `told`.
    frame["to"] = dev_id;
    if (ws) co_await send_hub(frame);
  }
  // Moving the link out first leaves `ws` null while the close is awaited, so send_hub does
  // nothing in the meantime.
  if (std::unique_ptr<Ws> link = std::move(ws)) co_await link->close();
  connected = false;
  util::log_err("[chan] going away reason=" + normalized + " — announced to " + std::to_string(told) + "/" +
                std::to_string(known.size()) + " phone(s)");
  co_return told;
}

// `frame` is held by reference across the suspension, so the caller must keep it alive until the
// await ends.
boost::asio::awaitable<void> Chan::send_hub(const util::Json& frame) {
  if (ws) (void)co_await ws->send(frame);
}

}  // namespace dc::chan
