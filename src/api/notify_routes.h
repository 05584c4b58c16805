// The notification routes over the desktop's list (notify.h):
//   POST /api/notify                {"title","body","subtitle"?,"button_id"?,"category_id"?,
//                                   "device_id"?,"banner"?}: records the notification (with a
//                                   banner unless "banner" is false), or, naming a phone paired
//                                   through the hub, pushes it to that phone instead;
//   GET  /api/notifications         ?unread_only=&limit= (1 to 300, default 100);
//   POST /api/notifications/read    {"ids"?,"all"?};
//   POST /api/notifications/clear   removes the read entries.
// Every notification first passes the push size rule (push_size.h), local ones too. "unread" in
// the replies counts the whole list after the request's work. Objects have their keys in byte
// order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/http.h"
#include "api/state.h"
#include "util/json.h"

namespace api {

struct NotifyBody {
  static constexpr std::string_view kRecordName = "NotifyBody";
  std::string title;
  std::string body;
  std::optional<std::string> subtitle;
  std::optional<std::string> button_id;
  std::optional<std::string> category_id;
  std::optional<std::string> device_id;
  std::optional<bool> banner;
  template <class Members>
  void members(Members& m) {
    m.required("title", title);
    m.required("body", body);
    m.optional("subtitle", subtitle);
    m.optional("button_id", button_id);
    m.optional("category_id", category_id);
    m.optional("device_id", device_id);
    m.optional("banner", banner);
  }
};

struct NotificationsQuery {
  std::optional<bool> unread_only;
  std::optional<uint64_t> limit;
  template <class Members>
  void members(Members& m) {
    m.optional("unread_only", unread_only);
    m.optional("limit", limit);
  }
};

struct NotificationsReadBody {
  static constexpr std::string_view kRecordName = "NotificationsReadBody";
  std::vector<std::string> ids;
  bool all = false;
  template <class Members>
  void members(Members& m) {
    m.defaulted("ids", ids);
    m.defaulted("all", all);
  }
};

// Where a notification for a phone went.
struct DeviceRoute {
  struct Hub {
    util::Json reply;  // the hub's answer
  };
  struct Local {};  // no hub identity, or the hub refused with 403: keep it on the desktop
  struct Failed {
    std::string error;
  };
  std::variant<Hub, Local, Failed> outcome;
};

// Pushes a notification to the phone `device_id` through the hub, as this desktop's identity in
// channel.json (read afresh). Blocking (a file and an HTTPS call): run it on the blocking pool.
DeviceRoute route_notify_to_device(const std::string& device_id, const std::string& title, const std::string& body,
                                   const std::optional<std::string>& subtitle,
                                   const std::optional<std::string>& group_key);

asio::awaitable<Response> post_notify(const ApiState& state, Request& request);
asio::awaitable<Response> get_notifications(const ApiState& state, Request& request);
asio::awaitable<Response> post_notifications_read(const ApiState& state, Request& request);
asio::awaitable<Response> post_notifications_clear(const ApiState& state, Request& request);

}  // namespace api
