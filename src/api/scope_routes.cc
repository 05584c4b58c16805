/*
 * Reads and changes the scope the API listens in and the device's name; each handler either
 * replies with JSON or refuses early. A scope change stores the setting and sets the live scope
 * under one lock, then signals the supervisor, whose next cycle reads that live scope and binds.
 * No handler here touches a listener, so the addresses in the replies are worked out from the
 * scope value, not from what is bound at that moment.
 */
#include "api/scope_routes.h"

#include <mutex>
#include <optional>
#include <vector>

#include "api/extract.h"
#include "api/json_body.h"
#include "api/reply.h"
#include "api/token.h"
#include "settings/bind.h"
#include "settings/identity.h"
#include "util/log.h"

namespace api {
namespace {

// Where the API can be reached in `scope`: this host's loopback address for loopback, else its
// addresses towards the network.
std::vector<std::string> reachable_in(store::BindScope scope, uint16_t port) {
  if (scope == store::BindScope::Loopback) return {"127.0.0.1:" + std::to_string(port)};
  return store::reachable_addrs(port);
}

// KNB_BIND, else the launch override; the text as given.
std::optional<std::string> scope_override() {
  // The environment comes first here as in the POST's refusals, so with both set the override
  // shown is the one that refuses a change.
  if (std::optional<std::string> env = settings::env_bind_raw()) return env;
  return store::launch_override();
}

}  // namespace

asio::awaitable<Response> get_bind_scope(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  const store::BindScope scope = state.scope->get();
  std::optional<std::string> override_text = scope_override();
  co_return json_reply(util::Json{
      {"env_override", override_text ? util::Json(*override_text) : util::Json(nullptr)},
      {"listen", scope.bind_addr(state.port)},
      {"reachable", reachable_in(scope, state.port)},
      {"scope", std::string(scope.word())},
  });
}

asio::awaitable<Response> post_bind_scope(const ApiState& state, Request& request) {
  // Taken before the token check but judged only after it: a caller without the token gets 401
  // however broken the body is.
  std::optional<std::string> body = loose_text_body(request);
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();

  std::optional<util::Json> value = body ? util::parse_json(*body) : std::nullopt;
  // The order counts: the key is looked up only in an object and read only once it exists. An
  // array stops at is_object, {"scope": 5} at is_string; a missing or unparsable body has no value
  // at all.
  if (!value || !value->is_object() || !value->contains("scope") || !(*value)["scope"].is_string())
    co_return error_reply(400, R"(body needs {"scope": "loopback"|"lan"|"global"})");
  std::optional<store::BindScope> scope = store::BindScope::parse((*value)["scope"].get<std::string>());
  if (!scope) co_return error_reply(400, "scope must be loopback|lan|global");
  if (settings::env_bind_raw())
    co_return error_reply(409, "KNB_BIND env is set \u2014 remove it to let Settings control the range");
  if (std::optional<std::string> launch = store::launch_override())
    co_return error_reply(
        409, "launch override " + *launch + " is active \u2014 restart without it to let Settings control the range");
  {
    // The setting and the live scope change together, one change at a time.
    std::lock_guard change(state.scope->change_lock());
    // Storing comes first, so a failure leaves the live scope as it was; the early return releases
    // the lock.
    if (!settings::set_bind_scope(*scope)) co_return error_reply(500, "could not persist bind_scope");
    state.scope->set(*scope);
  }
  // Signalled only after the live scope is set, since a cycle begun earlier would read the old
  // one. The reply doesn't wait for the rebind, and posting the current scope again signals too.
  state.rebind->notify();

  std::vector<std::string> reachable = reachable_in(*scope, state.port);
  if (*scope != store::BindScope::Loopback) {
    std::string list;
    // Two addresses a and b give "a", "b" inside the brackets of the log line.
    for (const std::string& address : reachable) list += (list.empty() ? "\"" : ", \"") + address + "\"";
    util::log_err("[api] scope\u2192" + std::string(scope->word()) + " reachable=[" + list + "]");
  }
  co_return json_reply(util::Json{
      {"listen", scope->bind_addr(state.port)},
      {"reachable", std::move(reachable)},
      {"scope", std::string(scope->word())},
  });
}

asio::awaitable<Response> get_device(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  co_return json_reply(settings::to_json(settings::device_info()));
}

asio::awaitable<Response> post_device(const ApiState& state, Request& request) {
  Extracted<DeviceNameRequest> body = json_body<DeviceNameRequest>(request);
  if (!body) co_return std::move(body).refusal();
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  // A body without a name gets this far; set_device_name judges the value, and its error text
  // becomes the 400.
  util::Result<settings::DeviceInfo> info = settings::set_device_name(body->name);
  if (!info) co_return error_reply(400, info.error());
  co_return json_reply(util::Json{{"label", info->label}});
}

}  // namespace api
