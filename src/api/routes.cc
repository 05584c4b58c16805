#include "api/routes.h"

#include "api/buttons_response.h"
#include "api/events.h"
#include "api/reply.h"
#include "api/run_routes.h"
#include "api/scope_routes.h"
#include "api/token.h"
#include "api/web.h"

namespace api {
namespace {

using RouteHandler = asio::awaitable<Response> (*)(const ApiState&, Request&);

constexpr BodyOptions kNoBody{.mode = BodyOptions::Mode::None};

}  // namespace

Router router(const ApiState& state) { return router_with_page(state, web_page()); }

Router router_with_page(const ApiState& state, const WebDist& page) {
  RouteTable table;
  auto add = [&](std::string method, std::string_view path, RouteHandler handler, BodyOptions body = {}) {
    table.add(
        std::move(method), path, [state, handler](Request& request) { return handler(state, request); }, body);
  };
  add("GET", "/api/buttons", get_buttons, kNoBody);
  add("POST", "/api/run", post_run);
  add("POST", "/api/run/:id", post_run_one);
  add("GET", "/api/device", get_device, kNoBody);
  add("POST", "/api/device", post_device);
  add("POST", "/api/token/refresh", post_token_refresh, kNoBody);
  add("GET", "/api/bind-scope", get_bind_scope, kNoBody);
  add("POST", "/api/bind-scope", post_bind_scope);
  add("GET", "/api/events", get_events, kNoBody);
  table.set_fallback(
      [&page](Request& request) -> asio::awaitable<Response> { co_return serve_web(page, request.path()); });
  return Router(std::move(table), state.scope);
}

asio::awaitable<Response> get_buttons(const ApiState& state, Request& request) {
  if (!check_auth(request.headers, token_of(state))) co_return unauthorized();
  co_return json_text_reply(ButtonsResponse::from_listing(store::load_all_with_problems()).to_sorted_json_text());
}

}  // namespace api
