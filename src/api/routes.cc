/*
 * Binds each path and method of the local API to its handler and says how the request body is
 * taken. Handlers are plain functions over the state and the request; the local `add` wraps each
 * one in a closure that supplies the state. Paths that match no route go to the page. The finished
 * table moves into a Router together with the state's shared scope, which the router reads on each
 * request.
 */
#include "api/routes.h"

#include "api/buttons_response.h"
#include "api/docs_routes.h"
#include "api/events.h"
#include "api/library_routes.h"
#include "api/notify_routes.h"
#include "api/param_routes.h"
#include "api/reply.h"
#include "api/resource_routes.h"
#include "api/run_routes.h"
#include "api/scope_routes.h"
#include "api/service_routes.h"
#include "api/status_routes.h"
#include "api/token.h"
#include "api/web.h"
#include "store/channel_port.h"
#include "store/edits.h"

namespace api {
namespace {

using RouteHandler = asio::awaitable<Response> (*)(const ApiState&, Request&);

// A body sent to such a route is left unread, and the handler finds nothing in Request::body.
constexpr BodyOptions kNoBody{.mode = BodyOptions::Mode::None};

// An upload route's body: one file of the route's cap with room for its multipart framing,
// read by the handler as it comes.
constexpr BodyOptions upload_body(size_t file_cap) {
  // The stream limit counts the whole multipart body, boundaries and part headers included. For a
  // 5 MiB cap it is 5242880 + 65536 = 5308416 bytes, so a file of exactly the cap still fits and a
  // slightly larger one reaches the handler's own size check.
  constexpr size_t kFramingAllowance = 64 * 1024;
  return BodyOptions{.mode = BodyOptions::Mode::Streaming, .limit = file_cap + kFramingAllowance};
}

}  // namespace

Router router(const ApiState& state) { return router_with_page(state, web_page()); }

Router router_with_page(const ApiState& state, const WebDist& page) {
  RouteTable table;
  auto add = [&](std::string method, std::string_view path, RouteHandler handler, BodyOptions body = {}) {
    // The closure holds its own copy of the state and lives in the table, so the reference a
    // handler coroutine receives stays valid across its suspensions for as long as the router
    // exists.
    table.add(
        std::move(method), path, [state, handler](Request& request) { return handler(state, request); }, body);
  };
  add("GET", "/api/buttons", get_buttons, kNoBody);
  add("POST", "/api/run", post_run);
  // The segment counts differ from "/api/run", so the order of these two does not matter. The
  // handler fetches the id by position, 0 being the first ":name" of the pattern.
  add("POST", "/api/run/:id", post_run_one);
  add("GET", "/api/openapi.json", get_openapi, kNoBody);
  add("GET", "/docs", get_docs, kNoBody);
  add("GET", "/api/services", get_services, kNoBody);
  add("POST", "/api/service/start", service_start);
  add("POST", "/api/service/stop", service_stop);
  add("GET", "/api/history", get_history, kNoBody);
  add("POST", "/api/notify", post_notify);
  add("GET", "/api/notifications", get_notifications, kNoBody);
  add("POST", "/api/notifications/read", post_notifications_read);
  add("POST", "/api/notifications/clear", post_notifications_clear, kNoBody);
  add("GET", "/api/status", get_status, kNoBody);
  add("GET", "/api/device", get_device, kNoBody);
  add("POST", "/api/device", post_device);
  add("POST", "/api/token/refresh", post_token_refresh, kNoBody);
  add("GET", "/api/bind-scope", get_bind_scope, kNoBody);
  add("POST", "/api/bind-scope", post_bind_scope);
  add("GET", "/api/events", get_events, kNoBody);
  // Parameter options and files, bundle resources, library edits.
  add("POST", "/api/param_options", post_param_options);
  // Two captures, in pattern order: the id is at position 0 and the parameter's name at 1.
  add("POST", "/api/run/:id/params/:name", post_run_one_param);
  add("POST", "/api/param_file", post_param_file, upload_body(store::kMaxStagedBytes));
  add("GET", "/api/resource", get_resource, kNoBody);
  add("POST", "/api/resource/upload", post_resource_upload, upload_body(store::kMaxResourceBytes));
  add("POST", "/api/button/tag", post_button_tag);
  add("POST", "/api/button/move", post_button_move);
  add("POST", "/api/button/delete", post_button_delete);
  add("POST", "/api/folder/create", post_folder_create);
  add("POST", "/api/folder/rename", post_folder_rename);
  add("POST", "/api/folder/delete", post_folder_delete);
  add("POST", "/api/folder/attrs", post_folder_attrs);
  // The page learns where the channel's control routes are from its index.html.
  table.set_fallback(
      [&page, control_port = store::channel_port_from_environment()](Request& request) -> asio::awaitable<Response> {
        // Only the path is passed on, so an unknown path is answered alike for every method that
        // gets here. `page` is held by reference, while the control port was read once, when the
        // table was built.
        co_return serve_web(page, request.path(), control_port);
      });
  return Router(std::move(table), state.scope);
}

}  // namespace api
