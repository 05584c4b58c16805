// Bringing up the controller of the default mode's phone channel. On a first start the desk
// registers at the hub, and a desktop session may well start before its network: so a build that
// fails is tried again after the hub link's back-off (3, 6, 12, 24, then every 30 s), each failure
// logged as "gui chan init: {error} (next in {n}s)". The hub calls block, so every attempt runs
// on a thread of its own, and the command queue is answered meanwhile, once per pass, as a channel
// whose hub cannot be reached would answer it (handle_command_without_controller); going-away
// requests are answered at once, with no phone told.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "chan/cmd.h"
#include "dc/src/chan/chan.h"
#include "util/result.h"

namespace chan {

// Builds the controller; blocks for its hub calls. Called on a thread of its own.
using BuildController = std::function<util::Result<std::unique_ptr<dc::chan::Chan>>()>;

// Returns the first controller that `build` makes. `second` is how long one second of the
// back-off lasts (tests make it shorter).
boost::asio::awaitable<std::unique_ptr<dc::chan::Chan>> bring_up_controller(
    BuildController build, CmdQueue& queue, std::chrono::milliseconds second = std::chrono::seconds(1));

}  // namespace chan
