// The channel host: where the channel loop (loop.h) runs with its controller, its control REST
// and its buttons watcher.
//
//  - GUI: spawn_gui_channel() starts the phone channel on a thread of its own beside the
//    desktop shell; it lives as long as the process.
//  - Headless (--headless): run_headless() is a console program without window, tray or REST
//    API: its own runner and scheduler, phones, the control REST, commands on standard input
//    (console.h), and the going-away announcement on SIGTERM or SIGINT.
//
// The loop runs on an executor of one thread (the channel thread, or the main thread in headless
// mode): the controller and its WebSocket reader must never be touched from two threads.
#pragma once

#include <filesystem>
#include <future>
#include <memory>

#include "api/state.h"
#include "dc/src/chan/chan.h"
#include "util/result.h"

namespace runner {
class Runner;
}

namespace chan {

// KNB_CHANNEL_AUTOAPPROVE: pairing requests are approved without asking unless it holds
// exactly "0".
bool auto_approve_from_environment();

// channel.json in the program folder, as text (bytes that are not UTF-8 replaced).
std::filesystem::path identity_path();

// The controller's options: the hub of store::default_hub(), the name "desktop {device label}", the
// identity file, the "uploads" folder of the program folder, and `auto_approve`.
dc::chan::ChanOpts channel_options(bool auto_approve);

// Starts the GUI's channel thread and returns at once; fails with the system's text when the
// thread cannot be started. The thread first waits for `token`, the REST API's bearer token
// (null when none could be made: the control REST then refuses every request), so that nothing
// of the channel serves before the token is loaded. It then starts the control REST, builds the
// controller, trying again while the hub cannot be reached (bring_up.h), says
// "[chan] gui ready desk={id} auto={bool}" and where the file browser's root is, and runs the
// loop.
util::Status spawn_gui_channel(std::shared_ptr<runner::Runner> runner,
                               std::shared_future<std::shared_ptr<api::SharedToken>> token);

// The headless console. Ends the process: with status 0 on "quit", SIGTERM or SIGINT (the last
// two tell the phones first), with status 1 when the controller cannot be built
// ("chan init: {e}").
[[noreturn]] void run_headless();

// On the first SIGTERM or SIGINT: the going-away announcement (at most 600 ms), then the process
// ends with status 0. Nothing is announced when the signals cannot be caught.
void spawn_headless_signal_announce();

}  // namespace chan
