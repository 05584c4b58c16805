// The channel loop: the one owner of the hub-and-phones controller. Each pass, in this order:
//   1. every queued command, handled to its end one after another, until the queue is empty
//      (commands that arrive meanwhile are handled in the same pass);
//   2. every pending going-away request, in arrival order (going_away.h), answered once the
//      messages to the phones have left for the wire (at most 200 ms later), since the asker
//      ends the process as soon as it has its answer;
//   3. one controller tick, inside which phone requests are answered one at a time;
//   4. a pause of 200 ms.
// Everything runs on one single-threaded executor: the controller's WebSocket reader and its
// phone sessions assume that no other thread touches them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "chan/cmd.h"
#include "dc/src/chan/chan.h"
#include "util/result.h"

namespace chan {

inline constexpr std::chrono::milliseconds kLoopPause{200};

// GUI mode writes its standard output to the log file, so it never prints a pairing key there.
enum class ChannelMode { Gui, Headless };

// The hub state the control REST reports: "connected" while the hub link is up; else, when the
// controller has a reason to be connected (known phones, an open pairing window, the phones-seen
// marker), "down" after a failed connection attempt and "connecting" before; else "idle".
std::string hub_state(const dc::chan::Chan& chan);

// A new pairing key from the hub, saved in last_pairing_key (0600, failures ignored) and, when
// `print` is set, printed as "KNB-PAIRING-KEY {key}" on stdout. Errors are the controller's.
boost::asio::awaitable<util::Result<std::string>> issue_pairing_key(dc::chan::Chan& chan, bool print);

// One command, answered through its reply; failures become replies or log lines.
boost::asio::awaitable<void> handle_command(dc::chan::Chan& chan, Cmd cmd, ChannelMode mode);

// One command while the controller does not exist yet: its construction failed with `failure`,
// or is still under way when that holds none. The hub state is "down" ("connecting" before a
// first failure) and no phone is known; a pairing key is refused with "Pairing isn't available on
// this network — {failure}" and an unpairing with the failure itself, logged as with a controller.
void handle_command_without_controller(Cmd cmd, const std::optional<std::string>& failure);

// Steps 1 to 3 of a pass.
boost::asio::awaitable<void> loop_pass(dc::chan::Chan& chan, CmdQueue& queue, ChannelMode mode);

// Starts the buttons watcher thread on `queue`, then makes passes for ever. Returns only when
// the watcher thread cannot be started (with the system's text). The queue is closed when the
// loop ends, so requesters waiting on it get their fallbacks.
boost::asio::awaitable<util::Status> chan_loop(dc::chan::Chan& chan, std::shared_ptr<CmdQueue> queue, ChannelMode mode);

}  // namespace chan
