// api::router: the local API's routes with their handlers, in the order of the route table, and
// the page as the fallback. Built by the supervisor once per binding cycle.
#pragma once

#include "api/router.h"
#include "api/state.h"
#include "api/web_dist.h"

namespace api {

// Every route over `state`, the page of web_page() as the fallback.
Router router(const ApiState& state);

// The same with another page table (`page` must outlive the router).
Router router_with_page(const ApiState& state, const WebDist& page);

}  // namespace api
