/*
 * Makes the desktop's REST calls to the hub and turns the replies into typed values. Most calls go
 * through json_call, which joins the URL, sends the request through the shared agent and accepts
 * JSON with a status below 400. Calls made for a registered desktop carry its id and secret as
 * headers. Reading a reply is kept apart from fetching it, so the parsers work on plain JSON
 * without a network. Optional data such as keepalive settings and TURN URLs falls back to defaults
 * or an empty list, while other failures reach the caller as errors.
 */
#include "dc/src/chan/hub_client.h"

#include <cstdlib>

#include "dc/src/chan/http_agent.h"
#include "util/text.h"
#include "util/time.h"

namespace dc::chan {
namespace {

// Both prefixes end in ": " so that the value can be appended directly to form a header line.
constexpr std::string_view kDeskHeader = "X-Signaling-Desk: ";
constexpr std::string_view kSecretHeader = "X-Signaling-Secret: ";

std::string base_url(std::string_view hub) {
  while (!hub.empty() && hub.back() == '/') hub.remove_suffix(1);
  return std::string(hub);
}

std::vector<std::string> ident_headers(const DeskIdent& ident) {
  return {std::string(kDeskHeader) + ident.desk_id, std::string(kSecretHeader) + ident.secret};
}

// One call whose reply must be JSON with a status below 400.
util::Result<util::Json> json_call(const std::string& hub, HttpMethod method, const std::string& path,
                                   const std::vector<std::string>& headers, const std::optional<util::Json>& body) {
  HttpRequest request{.method = method, .url = base_url(hub) + path, .headers = headers};
  // Without a body the request text stays empty, and a POST then goes out with length 0.
  if (body) request.json_body = util::to_compact(*body);
  util::Result<HttpReply> reply = http_agent().perform(request);
  if (!reply) return util::Error{path + ": " + reply.error()};
  // The status is checked before parsing, so an HTML error page is reported by its status and not
  // as a syntax error.
  if (reply->status >= 400) return util::Error{path + ": status code " + std::to_string(reply->status)};
  return parse_json_reply(reply->body);
}

// The result points into `object` and is valid only while that value lives unchanged. Null covers
// a non-object, a missing key and a value that is not a string.
const std::string* string_field(const util::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string string_or_empty(const util::Json& object, const char* key) {
  const std::string* value = string_field(object, key);
  return value != nullptr ? *value : std::string();
}

// A JSON integer above 0, else none.
std::optional<uint64_t> positive_integer(const util::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<uint64_t> value = util::as_unsigned(*it);
  return value && *value > 0 ? value : std::nullopt;
}

// A decimal count above 0 with an optional "+", nothing else; none otherwise.
std::optional<uint64_t> positive_env_count(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text = raw;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches both an empty variable and a lone "+". "+15" gives 15 and "007" gives 7, while "++5"
  // fails on its second sign and "0" is refused at the end.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a 5
    // still fits and gives UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value > 0 ? std::optional<uint64_t>(value) : std::nullopt;
}

}  // namespace

// Checks the fields in the order desk_id, secret, name and reports the first that fails. Other
// keys are ignored, and an empty string passes.
util::Result<DeskIdent> desk_ident_from_json(const util::Json& value) {
  if (!value.is_object()) return util::Error{"invalid type: " + util::describe_json(value) + ", expected an identity"};
  DeskIdent ident;
  for (auto [key, field] :
       {std::pair{"desk_id", &ident.desk_id}, std::pair{"secret", &ident.secret}, std::pair{"name", &ident.name}}) {
    auto it = value.find(key);
    if (it == value.end()) return util::Error{std::string("missing field `") + key + "`"};
    if (!it->is_string()) {
      return util::Error{"invalid type: " + util::describe_json(*it) + ", expected a string for `" + key + "`"};
    }
    *field = it->get<std::string>();
  }
  return ident;
}

util::Result<DeskIdent> register_desktop(const std::string& hub, const std::string& name,
                                         const std::optional<std::string>& machine_id) {
  util::Json body = {{"name", name}};
  // The key is left out altogether when there is no machine id, rather than sent as null.
  if (machine_id) body["machine_id"] = *machine_id;
  util::Result<util::Json> reply = json_call(hub, HttpMethod::kPost, "/api/v2/signaling/desktop/register", {}, body);
  if (!reply) return util::Error{reply.error()};
  return desk_ident_from_json(*reply);
}

// Each setting falls back on its own: a reply with idle 0 and retries 4 changes the retries and
// keeps the default idle time.
KeepaliveConfig keepalive_from_reply(const util::Json& reply) {
  KeepaliveConfig config;
  if (!reply.is_object()) return config;
  if (auto v = positive_integer(reply, "keepalive_idle_s")) config.idle_s = *v;
  if (auto v = positive_integer(reply, "keepalive_interval_s")) config.interval_s = *v;
  // The field has 32 bits. A larger number is ignored, since a plain cast would turn 4294967296
  // into 0.
  if (auto v = positive_integer(reply, "keepalive_retries"); v && *v <= UINT32_MAX) {
    config.retries = static_cast<uint32_t>(*v);
  }
  return config;
}

// A failed call gives the defaults, so the caller cannot tell it from a hub that sent no settings.
KeepaliveConfig fetch_keepalive(const std::string& hub) {
  util::Result<util::Json> reply = json_call(hub, HttpMethod::kGet, "/api/v2/signaling/config", {}, std::nullopt);
  return reply ? keepalive_from_reply(*reply) : KeepaliveConfig{};
}

// A variable that is unset, zero or not a plain count leaves its field as passed in.
KeepaliveConfig apply_env_keepalive(KeepaliveConfig config) {
  if (auto v = positive_env_count("KNB_KEEPALIVE_IDLE")) config.idle_s = *v;
  if (auto v = positive_env_count("KNB_KEEPALIVE_INTERVAL")) config.interval_s = *v;
  if (auto v = positive_env_count("KNB_KEEPALIVE_RETRIES")) config.retries = static_cast<uint32_t>(*v);
  return config;
}

util::Result<util::Json> open_pairing(const std::string& hub, const DeskIdent& ident) {
  return json_call(hub, HttpMethod::kPost, "/api/v2/signaling/pairings", ident_headers(ident), std::nullopt);
}

util::Result<util::Json> approve_pairing(const std::string& hub, const DeskIdent& ident, const std::string& pair_id) {
  // The id becomes part of the path, so it is escaped: "a/b" is sent as "a%2Fb" and stays one
  // segment.
  return json_call(hub, HttpMethod::kPost, "/api/v2/signaling/pairings/" + pct(pair_id) + "/approve",
                   ident_headers(ident), std::nullopt);
}

util::Result<util::Json> unpair_device(const std::string& hub, const DeskIdent& ident, const std::string& dev_id) {
  return json_call(hub, HttpMethod::kPost, "/api/v2/signaling/desktop/unpair", ident_headers(ident),
                   util::Json{{"dev_id", dev_id}});
}

// Splits the comma-separated "urls" and writes the login into the TURN entries. With username
// "a:b" and credential "c", "stun:s:1,turn:t:2" gives "stun:s:1" and "turn:a%3Ab:c@t:2".
std::vector<std::string> turn_urls_from_reply(const util::Json& reply) {
  const std::string username = string_or_empty(reply, "username");
  const std::string credential = string_or_empty(reply, "credential");
  const std::string urls = string_or_empty(reply, "urls");
  std::vector<std::string> out;
  size_t start = 0;
  // The last piece sets `start` to one past the size, which ends the loop. An empty list makes one
  // round with an empty piece, which is skipped.
  while (start <= urls.size()) {
    size_t comma = urls.find(',', start);
    if (comma == std::string::npos) comma = urls.size();
    std::string piece = urls.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    if (piece.size() >= 5 && piece.compare(0, 5, "turn:") == 0) {
      // Escaping keeps a ":" or "@" inside the login from being read as a separator.
      piece = "turn:" + pct(username) + ":" + pct(credential) + "@" + piece.substr(5);
    }
    out.push_back(std::move(piece));
  }
  return out;
}

std::vector<std::string> turn_ice_urls(const std::string& hub, const DeskIdent& ident) {
  util::Result<util::Json> reply =
      json_call(hub, HttpMethod::kPost, "/api/v2/signaling/turn_creds", ident_headers(ident), std::nullopt);
  // A failed call and a reply without URLs look the same to the caller: an empty list.
  return reply ? turn_urls_from_reply(*reply) : std::vector<std::string>{};
}

// Entries without a string "dev_id" are dropped, since nothing could address them. A missing name
// becomes empty, and a reply of the wrong shape gives an empty list, not an error.
std::vector<DeviceInfo> devices_from_reply(const util::Json& reply) {
  std::vector<DeviceInfo> out;
  if (!reply.is_object()) return out;
  auto devices = reply.find("devices");
  if (devices == reply.end() || !devices->is_array()) return out;
  for (const util::Json& element : *devices) {
    const std::string* dev_id = string_field(element, "dev_id");
    if (dev_id == nullptr) continue;
    DeviceInfo device{.dev_id = *dev_id, .name = string_or_empty(element, "name")};
    if (const std::string* paired_at = string_field(element, "paired_at")) device.paired_at = *paired_at;
    out.push_back(std::move(device));
  }
  return out;
}

util::Result<std::vector<DeviceInfo>> list_devices(const std::string& hub, const DeskIdent& ident) {
  util::Result<util::Json> reply =
      json_call(hub, HttpMethod::kGet, "/api/v2/signaling/desktop/devices", ident_headers(ident), std::nullopt);
  // A failed call stays an error, so that the caller can tell it from a desktop without devices.
  if (!reply) return util::Error{reply.error()};
  return devices_from_reply(*reply);
}

util::Json push_body(const std::string& device_id, const std::string& title, const std::string& body,
                     const std::optional<std::string>& subtitle, const std::optional<std::string>& category_id) {
  util::Json out = {{"device_id", device_id}, {"title", title}, {"body", body}};
  // Blank optional texts are left out of the body; title and body are sent even when empty.
  if (subtitle && !util::is_blank(*subtitle)) out["subtitle"] = *subtitle;
  if (category_id && !util::is_blank(*category_id)) out["category_id"] = *category_id;
  return out;
}

// Does not use json_call because it needs the status itself and the text of an error reply. The
// result holds a reply, an error, or neither.
PushResult hub_push_device(const std::string& hub, const DeskIdent& ident, const std::string& device_id,
                           const std::string& title, const std::string& body,
                           const std::optional<std::string>& subtitle, const std::optional<std::string>& category_id) {
  const std::string path = "/api/v1/push/notify";
  HttpRequest request{.method = HttpMethod::kPost,
                      .url = base_url(hub) + path,
                      .headers = ident_headers(ident),
                      .json_body = util::to_compact(push_body(device_id, title, body, subtitle, category_id))};
  util::Result<HttpReply> reply = http_agent().perform(request);
  if (!reply) return {.error = path + ": " + reply.error()};
  // 403 is the case with neither reply nor error; callers must test for it apart from the other
  // two.
  if (reply->status == 403) return {};
  if (reply->status >= 400) {
    // The body may hold any bytes, so it is made valid UTF-8 before it joins the message.
    return {.error = "hub push failed (" + std::to_string(reply->status) +
                     "): " + std::string(util::trim(util::lossy_utf8(reply->body)))};
  }
  util::Result<util::Json> value = parse_json_reply(reply->body);
  if (!value) return {.error = value.error()};
  return {.reply = std::move(*value)};
}

// The ordered type keeps the keys in the sequence they are added here. "paired_at" is present even
// when unknown, as null.
util::OrderedJson device_info_json(const DeviceInfo& device) {
  util::OrderedJson out;
  out["dev_id"] = device.dev_id;
  out["name"] = device.name;
  out["paired_at"] = device.paired_at ? util::OrderedJson(*device.paired_at) : util::OrderedJson(nullptr);
  return out;
}

std::string devices_json(const std::vector<DeviceInfo>& devices) {
  // Made an array explicitly, so that an empty list prints as [] and not as null.
  util::OrderedJson list = util::OrderedJson::array();
  for (const DeviceInfo& device : devices) list.push_back(device_info_json(device));
  return util::to_compact(list);
}

// Percent-encodes byte by byte, keeping letters, digits and "-._~". A space becomes "%20", and a
// two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
std::string pct(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte above 127 would be negative and index outside `hex` without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string ws_base(std::string_view hub) {
  std::string out = base_url(hub);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is not scanned again.
    for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size())) {
      out.replace(pos, from.size(), to);
    }
  };
  replace_all("http://", "ws://");
  replace_all("https://", "wss://");
  return out;
}

std::string iso_utc(int64_t unix_seconds) {
  // Times before 1970 are written as the epoch itself.
  return util::format_rfc3339(util::SystemTime(std::chrono::seconds(unix_seconds < 0 ? 0 : unix_seconds)),
                              util::UtcSuffix::kZ);
}

std::string iso_utc_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return iso_utc(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace dc::chan
