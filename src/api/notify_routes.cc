/*
 * Answers the HTTP requests that record, list, mark and clear desktop notifications. A handler
 * that takes input decodes it into a record, checks the token, and then works on the list through
 * the notify functions; nothing is kept here between requests. Posting is where the path forks:
 * without a device id the entry is stored at once, and with one the blocking hub call runs first
 * and its outcome decides between the hub's answer, a 502 and storing the entry locally after all.
 */
#include "api/notify_routes.h"

#include <algorithm>
#include <exception>

#include "api/blocking.h"
#include "api/json_body.h"
#include "api/query.h"
#include "api/reply.h"
#include "api/token.h"
#include "dc/src/chan/hub_client.h"
#include "dc/src/chan/ident_files.h"
#include "notify/notify.h"
#include "push_size/push_size.h"
#include "store/channel_ident.h"
#include "store/hub.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/text.h"

namespace api {
namespace {

// Counted in code points of the trimmed text, not bytes: a title of 200 Korean characters passes
// with 600 bytes of UTF-8. The API description in openapi.cc states 200 and 4000 as plain text, so
// a change here has to be repeated there.
constexpr size_t kMaxTitleChars = 200;
constexpr size_t kMaxBodyChars = 4000;
constexpr uint64_t kDefaultPage = 100;
constexpr uint64_t kMaxPage = notify::kMaxEntries;

// The text trimmed, when present and not blank.
std::optional<std::string> trimmed_present(const std::optional<std::string>& text) {
  if (!text || util::is_blank(*text)) return std::nullopt;
  return std::string(util::trim(*text));
}

// The phone inbox's grouping key: the category, else the sending button.
std::optional<std::string> group_key_of(const NotifyBody& body) {
  // A blank category counts as absent: category "  " with button "build" groups under "build".
  if (std::optional<std::string> category = trimmed_present(body.category_id)) return category;
  return trimmed_present(body.button_id);
}

util::Json entry_json(const notify::DesktopNotification& entry) { return util::Json(notify::to_json(entry)); }

// Adds the entry to the list and shows its banner unless the caller said no. An entry that
// could not be stored shows no banner: the caller hears of the failure instead.
util::Result<notify::DesktopNotification> record_locally(const NotifyBody& body, std::string title, std::string text) {
  util::Result<notify::DesktopNotification> entry =
      notify::add(std::move(title), std::move(text), body.subtitle, body.button_id, body.category_id);
  if (entry && body.banner.value_or(true)) notify::show_banner(*entry);
  return entry;
}

// A reply that is not an object, or lacks the key, gives null, so the caller's answer keeps the
// same set of keys whatever the hub sent.
util::Json member_or_null(const util::Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? util::Json(nullptr) : *it;
}

Response routing_failed(std::string_view detail) {
  return json_reply(util::Json{{"detail", detail}, {"error", "device routing failed"}}, 502);
}

}  // namespace

DeviceRoute route_notify_to_device(const std::string& device_id, const std::string& title, const std::string& body,
                                   const std::optional<std::string>& subtitle,
                                   const std::optional<std::string>& group_key) {
  // Any failure to read the file counts as having no hub identity and keeps the notification
  // local; a file that is read but does not parse is reported as a failure instead.
  util::Result<std::string> text = util::read_text_file(store::channel_ident_path());
  if (!text) return {DeviceRoute::Local{}};
  util::Result<dc::chan::DeskIdent> ident = dc::chan::parse_desk_ident(*text);
  if (!ident) return {DeviceRoute::Failed{"channel.json: " + ident.error()}};
  dc::chan::PushResult pushed =
      dc::chan::hub_push_device(store::default_hub(), *ident, device_id, title, body, subtitle, group_key);
  // The outcome is told by which field is set: a reply gives Hub, neither field gives Local, and
  // an error alone gives Failed.
  if (pushed.reply) return {DeviceRoute::Hub{std::move(*pushed.reply)}};
  if (!pushed.error) return {DeviceRoute::Local{}};
  return {DeviceRoute::Failed{std::move(*pushed.error)}};
}

asio::awaitable<Response> post_notify(const ApiState& state, Request& request) {
  Extracted<NotifyBody> body = json_body<NotifyBody>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();

  std::string title(util::trim(body->title));
  std::string text(util::trim(body->body));
  if (title.empty()) co_return error_reply(400, "title required");
  if (util::code_point_count(title) > kMaxTitleChars || util::code_point_count(text) > kMaxBodyChars)
    co_return error_reply(400, "title/body too long");
  const std::optional<std::string> group_key = group_key_of(*body);
  const push_size::PayloadSize size = push_size::check_push_payload(title, text, body->subtitle, group_key);
  if (size.too_large) co_return json_reply(push_size::payload_too_large_body(size), 400);

  std::optional<std::string> device = trimmed_present(body->device_id);
  if (!device) {
    // The strings can be moved away because this branch returns; the code below still needs them
    // for the push and for the local fallback.
    util::Result<notify::DesktopNotification> entry = record_locally(*body, std::move(title), std::move(text));
    if (!entry) co_return error_reply(500, entry.error());
    co_return json_reply(util::Json{{"notification", entry_json(*entry)}, {"ok", true}});
  }

  // The hub call blocks for as long as its time-outs allow: never on an API worker.
  std::optional<DeviceRoute> routed;
  std::string join_error;
  try {
    // Captures by reference: the strings live in this coroutine's frame, which stays suspended
    // until the blocking call is done. They are passed on as const references, so title and text
    // are still whole for the local fallback.
    auto route = [&] { return route_notify_to_device(*device, title, text, body->subtitle, group_key); };
    routed = co_await run_blocking(route);
  } catch (...) {
    join_error = util::exception_text(std::current_exception());
  }
  if (!routed) co_return routing_failed("join: " + join_error);
  if (auto* failed = std::get_if<DeviceRoute::Failed>(&routed->outcome)) co_return routing_failed(failed->error);
  if (auto* hub = std::get_if<DeviceRoute::Hub>(&routed->outcome)) {
    co_return json_reply(util::Json{{"device_id", *device},
                                    {"msg_id", member_or_null(hub->reply, "msg_id")},
                                    {"ok", true},
                                    {"routed", "hub"},
                                    {"sent", member_or_null(hub->reply, "sent")},
                                    {"targets", member_or_null(hub->reply, "targets")}});
  }
  util::Result<notify::DesktopNotification> entry = record_locally(*body, std::move(title), std::move(text));
  if (!entry) co_return error_reply(500, entry.error());
  co_return json_reply(
      util::Json{{"device_id", *device}, {"notification", entry_json(*entry)}, {"ok", true}, {"routed", "local"}});
}

asio::awaitable<Response> get_notifications(const ApiState& state, Request& request) {
  Extracted<NotificationsQuery> query = query_record<NotificationsQuery>(request);
  if (!query) co_return std::move(query).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // A limit of 0 becomes 1 and one above kMaxPage becomes kMaxPage, so neither is an error.
  const uint64_t limit = std::clamp<uint64_t>(query->limit.value_or(kDefaultPage), 1, kMaxPage);
  std::vector<notify::DesktopNotification> entries = notify::load();
  util::Json page = util::Json::array();
  size_t unread = 0;
  for (const notify::DesktopNotification& entry : entries) {
    if (!entry.read) ++unread;
    // A full page does not end the loop, because unread has to count the entries beyond it too.
    // With limit 1 and three unread entries the reply lists one and reports unread 3.
    if (page.size() < limit && !(query->unread_only.value_or(false) && entry.read)) page.push_back(entry_json(entry));
  }
  co_return json_reply(util::Json{{"notifications", std::move(page)}, {"unread", unread}});
}

asio::awaitable<Response> post_notifications_read(const ApiState& state, Request& request) {
  Extracted<NotificationsReadBody> body = json_body<NotificationsReadBody>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // With all set the ids are ignored. Marking comes before the reply is built, so its unread count
  // is the one left afterwards.
  const size_t marked = body->all ? notify::mark_all_read() : notify::mark_read(body->ids);
  co_return json_reply(util::Json{{"marked", marked}, {"ok", true}, {"unread", notify::unread_count()}});
}

asio::awaitable<Response> post_notifications_clear(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  const size_t removed = notify::clear_read();
  co_return json_reply(util::Json{{"ok", true}, {"removed", removed}, {"unread", notify::unread_count()}});
}

}  // namespace api
