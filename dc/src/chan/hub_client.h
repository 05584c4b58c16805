// The relay hub's REST interface: one blocking call per endpoint through one process-wide HTTP
// agent (connect time-out 8 s; a read or write that moves no byte for 15 s fails; TLS peers and
// host names verified against the system's root certificates; connections pooled).
//
// `hub` is the configured hub URL; its trailing "/" characters are dropped and the endpoint path
// appended ("https://h/base/" + "/api/v2/..." gives "https://h/base/api/v2/..."). Calls that take
// a DeskIdent send it in the X-Signaling-Desk and X-Signaling-Secret headers.
//
// Nothing here logs or retries. Error texts name the endpoint path and the failure
// ("/api/v2/signaling/pairings: status code 503"), never the hub URL or anything secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace dc::chan {

// The desktop's identity at the hub, issued at registration.
struct DeskIdent {
  std::string desk_id;
  std::string secret;
  std::string name;
};

// The hub's keepalive settings for the signalling connection.
struct KeepaliveConfig {
  uint64_t idle_s = 300;
  uint64_t interval_s = 15;
  uint32_t retries = 3;
};

// One paired phone as listed.
struct DeviceInfo {
  std::string dev_id;
  std::string name;
  std::optional<std::string> paired_at;
};

// POST /api/v2/signaling/desktop/register with {"name", "machine_id" (when given)}.
util::Result<DeskIdent> register_desktop(const std::string& hub, const std::string& name,
                                         const std::optional<std::string>& machine_id);
// GET /api/v2/signaling/config; the defaults on any failure.
KeepaliveConfig fetch_keepalive(const std::string& hub);
// POST /api/v2/signaling/pairings: the reply ("key", "ttl").
util::Result<util::Json> open_pairing(const std::string& hub, const DeskIdent& ident);
// POST /api/v2/signaling/pairings/{pct(pair_id)}/approve: the reply ("dev_id", "name", "paired_at").
util::Result<util::Json> approve_pairing(const std::string& hub, const DeskIdent& ident, const std::string& pair_id);
// POST /api/v2/signaling/desktop/unpair with {"dev_id"}.
util::Result<util::Json> unpair_device(const std::string& hub, const DeskIdent& ident, const std::string& dev_id);
// POST /api/v2/signaling/turn_creds: ICE server URLs, the TURN ones carrying the credentials;
// empty on any failure.
std::vector<std::string> turn_ice_urls(const std::string& hub, const DeskIdent& ident);
// GET /api/v2/signaling/desktop/devices.
util::Result<std::vector<DeviceInfo>> list_devices(const std::string& hub, const DeskIdent& ident);

// The outcome of a push: the hub's reply, or a failure whose text is absent when the hub
// refused with 403 (the caller then keeps the notification local).
struct PushResult {
  std::optional<util::Json> reply;
  std::optional<std::string> error;
  bool ok() const { return reply.has_value(); }
};
// POST /api/v1/push/notify with {"device_id", "title", "body", "subtitle"?, "category_id"?};
// subtitle and category_id are sent untrimmed, only when given and not blank. Other statuses of
// 400 or more fail with "hub push failed ({status}): {trimmed body}". Safe to call from any thread.
PushResult hub_push_device(const std::string& hub, const DeskIdent& ident, const std::string& device_id,
                           const std::string& title, const std::string& body,
                           const std::optional<std::string>& subtitle, const std::optional<std::string>& category_id);

// Reply readers, exposed for their edge cases.
KeepaliveConfig keepalive_from_reply(const util::Json& reply);
std::vector<std::string> turn_urls_from_reply(const util::Json& reply);
std::vector<DeviceInfo> devices_from_reply(const util::Json& reply);
util::Json push_body(const std::string& device_id, const std::string& title, const std::string& body,
                     const std::optional<std::string>& subtitle, const std::optional<std::string>& category_id);
// A JSON object whose "desk_id", "secret" and "name" are strings (other keys ignored); errors
// name the first missing or mistyped field.
util::Result<DeskIdent> desk_ident_from_json(const util::Json& value);

// The environment's overrides of KNB_KEEPALIVE_IDLE, KNB_KEEPALIVE_INTERVAL and
// KNB_KEEPALIVE_RETRIES: each applies when its whole value is a decimal number above 0 with an
// optional leading "+" that fits 64 bits (retries keeps the low 32 bits).
KeepaliveConfig apply_env_keepalive(KeepaliveConfig config);

// {"dev_id", "name", "paired_at" (null when absent)} in that order, and a compact array of them.
util::OrderedJson device_info_json(const DeviceInfo& device);
std::string devices_json(const std::vector<DeviceInfo>& devices);

// Each byte other than ASCII letters, digits and "-._~" as "%XX" (upper-case hexadecimal).
std::string pct(std::string_view text);

// The hub URL without trailing "/", with "http://" turned into "ws://" and "https://" into "wss://".
std::string ws_base(std::string_view hub);

// UTC in whole seconds as "YYYY-MM-DDTHH:MM:SSZ": now, and for a given count of seconds since the
// Unix epoch (negative counts as 0).
std::string iso_utc_now();
std::string iso_utc(int64_t unix_seconds);

}  // namespace dc::chan
