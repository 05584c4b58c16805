// The service routes: POST /api/service/start and /api/service/stop (body {"id"}) and
// GET /api/services. Every object of their replies has its keys in byte order.
//
//   start  200 {"ok":true,"pid","run_id"}; 404 "unknown button id"; 409 "button is disabled"
//          (with "detail"); 500 with the start's error text. The label is "service {device}".
//   stop   200 {"killed","ok":true,"was_running"}; the id is not looked up in the library.
//   list   200 {"running":[service items]}: the runner's running services, then buttons whose
//          status.json says running for a process that is ours, then buttons with a run in
//          flight; each item a runner::ServiceHandle with "restart_count" and, once supervision
//          gave up, "restart_stop_reason".
#pragma once

#include "api/http.h"
#include "api/state.h"

namespace api {

asio::awaitable<Response> service_start(const ApiState& state, Request& request);
asio::awaitable<Response> service_stop(const ApiState& state, Request& request);
asio::awaitable<Response> get_services(const ApiState& state, Request& request);

}  // namespace api
