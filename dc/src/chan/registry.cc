// The phone registry: records, session resets, unpairing, restarts, the phones-seen marker and
// the cached ICE server list.
#include "dc/src/chan/chan.h"
#include "dc/src/chan/ident_files.h"
#include "util/fs.h"
#include "util/log.h"

namespace dc::chan {
namespace {

// In seconds, which makes 48 minutes.
constexpr uint64_t kTurnCacheS = 2880;

}  // namespace

Phone Chan::fresh_phone(const std::string& dev_id, const std::string& name,
                        const std::optional<std::string>& paired_at) {
  Phone phone;
  phone.dev_id = dev_id;
  phone.name = name;
  phone.paired_at = paired_at;
  return phone;
}

std::vector<DeviceInfo> Chan::phone_names() const {
  std::vector<DeviceInfo> out;
  for (const auto& [dev_id, phone] : phones) out.push_back({phone.dev_id, phone.name, phone.paired_at});
  return out;
}

// Ends the session but keeps the record: id, name and pairing time stay.
void Chan::reset_session(Phone& phone) {
  // Moved out first, so the record no longer holds the peer while it closes.
  if (std::unique_ptr<PeerConn> peer = std::move(phone.peer)) peer->close();
  phone.events.reset();
  phone.main_dc.reset();
  phone.bulk_dc.reset();
  phone.uploads.clear();
  phone.ready = false;
  phone.restarting = false;
  // Clears the attempt count too, so the next session's delays start again at 2 s.
  phone.restart.reset();
}

void Chan::drop_phone_session(const std::string& dev_id) {
  auto it = phones.find(dev_id);
  if (it != phones.end()) reset_session(it->second);
}

// The id is still used after the erase and across the final wait, so it must not refer into the
// phone's own record and must outlive the coroutine.
boost::asio::awaitable<util::Status> Chan::unpair_phone(const std::string& dev_id) {
  util::Result<util::Json> reply = deps.hub->unpair_device(hub, ident, dev_id);
  // The hub goes first: when it refuses, the record, its session and the marker stay as they were.
  if (!reply) co_return util::Error{reply.error()};
  phones.erase(dev_id);
  // With the last phone gone the flag is cleared as well, which lets sync_known_marker write the
  // marker again after a later pairing.
  if (phones.empty() && held_open) {
    held_open = false;
    if (std::optional<std::filesystem::path> marker = marker_path()) {
      std::error_code ignored;
      std::filesystem::remove(*marker, ignored);
    }
  }
  co_await backend->on_event("unpaired", dev_id, util::Json::object());
  co_return util::Status{};
}

boost::asio::awaitable<void> Chan::mark_restarting(const std::string& dev_id) {
  const Instant now = deps.now();
  auto it = phones.find(dev_id);
  if (it == phones.end()) co_return;
  Phone& phone = it->second;
  // Read before the flag is set below, so that repeated calls during one restart log and report it
  // once.
  const bool was_restarting = phone.restarting;
  phone.ready = false;
  phone.restarting = true;
  // Only an untouched schedule starts at once. After three attempts, say, a repeated call leaves
  // the due time and the growing delays alone.
  if (!phone.restart.due && phone.restart.attempts == 0) phone.restart.due = now;
  if (was_restarting) co_return;
  util::log_err("[chan] " + util::log_safe(dev_id) + " ICE down — restart (세션 유지, 재협상 요청 예정)");
  co_await backend->on_event("phone_restarting", dev_id, util::Json::object());
}

util::Result<size_t> Chan::recover_known_phones() {
  util::Result<std::vector<DeviceInfo>> devices = deps.hub->list_devices(hub, ident);
  if (!devices) return util::Error{devices.error()};
  for (const DeviceInfo& device : *devices) {
    // A known phone keeps its record and running session; only a name or pairing time the hub
    // supplies is refreshed. Phones absent from the hub's list are not removed.
    auto [it, fresh] = phones.try_emplace(device.dev_id, fresh_phone(device.dev_id, device.name, device.paired_at));
    if (!device.name.empty()) it->second.name = device.name;
    if (device.paired_at) it->second.paired_at = device.paired_at;
  }
  // Counts the hub's entries, not the phones newly added.
  return devices->size();
}

std::optional<std::filesystem::path> Chan::marker_path() const {
  if (!identity_dir) return std::nullopt;
  return *identity_dir / kPhonesSeenMarker;
}

void Chan::sync_known_marker() {
  // The flag spares a file write on each call once the marker has been handled.
  if (phones.empty() || held_open) return;
  held_open = true;
  if (std::optional<std::filesystem::path> marker = marker_path()) {
    (void)util::write_file_atomic(*marker, "1", {.fallback_name = kPhonesSeenMarker});
  }
}

std::vector<std::string> Chan::turn_ice_urls_cached() {
  if (turn_cache && elapsed_s(deps.now(), turn_cached_at) < kTurnCacheS) return *turn_cache;
  const Instant started = deps.now();
  std::vector<std::string> urls = deps.hub->turn_ice_urls(hub, ident);
  const Instant finished = deps.now();
  util::log_err("[chan] turn_ice_urls " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(finished - started).count()) +
                "ms urls=" + std::to_string(urls.size()));
  // An empty list stands for a failed fetch and is not cached, so the next call asks the hub
  // again. The age runs from the end of the request, so a slow reply does not shorten it.
  if (!urls.empty()) {
    turn_cache = urls;
    turn_cached_at = finished;
  }
  return urls;
}

}  // namespace dc::chan
