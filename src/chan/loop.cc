/*
 * Runs the controller's side of the channel: requests come in through a CmdQueue, are carried out
 * one at a time against the controller, and are answered through the reply object inside each
 * command. chan_loop() repeats loop_pass(), which drains the queue, announces pending departures
 * and then ticks the controller. Until a controller exists, handle_command_without_controller()
 * answers the same commands with fixed fallbacks. The buttons watcher runs on a thread of its own
 * and is given only the queue, never the controller.
 */
#include "chan/loop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>
#include <thread>

#include "chan/buttons_watcher.h"
#include "chan/console.h"
#include "dc/src/chan/ident_files.h"
#include "dc/src/lib/peer.h"
#include "going_away/going_away.h"
#include "store/paths.h"
#include "util/log.h"

namespace chan {
namespace {

// An outcome as the unpair line shows it: Ok(()) or Err("text"), the text escaped so that the
// line stays one line and the quotes stay the error's ends.
std::string outcome_text(const util::Status& status) {
  if (status) return "Ok(())";
  // Example: the error no "x" found becomes Err("no \"x\" found").
  std::string out = "Err(\"";
  for (char c : util::log_safe(status.error())) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

// Logs before sending, because the send moves the key or error away.
void answer_pairing(Cmd::PairingKey& pairing, util::Result<std::string> key) {
  if (!key) util::log_err("[chan] pairing error: " + util::log_safe(key.error()));
  pairing.reply.send(std::move(key));
}

// The outcome is moved into the reply, so the log line has to be written first.
void answer_unpair(Cmd::Unpair& unpair, util::Status outcome) {
  util::log_out("[chan] unpaired " + util::log_safe(unpair.dev_id) + ": " + outcome_text(outcome));
  unpair.reply.send(std::move(outcome));
}

// Closes the queue when the loop's frame goes, however it goes.
struct QueueCloser {
  // A share of its own keeps the queue alive until the destructor has closed it.
  std::shared_ptr<CmdQueue> queue;
  ~QueueCloser() { queue->close(); }
};

// Data-channel sends are queued to the peer thread. The asker of a going-away announcement ends
// the process as soon as it has its count, so the messages get a moment to leave first.
constexpr std::chrono::milliseconds kGoingAwayDrainLimit{200};
// With a limit of 200 ms this makes about 40 checks at most.
constexpr std::chrono::milliseconds kGoingAwayDrainPoll{5};

// Looks only at each phone's main channel; a phone without one has nothing to wait for.
bool main_channels_hold_data(const dc::chan::Chan& chan) {
  for (const auto& [dev_id, phone] : chan.phones) {
    if (phone.main_dc && dc::buffered_amount(*phone.main_dc) > 0) return true;
  }
  return false;
}

// Returns as soon as the buffers are empty, or at the deadline even if data remains, so one
// stalled phone cannot hold up the answer. Waiting on a timer instead of sleeping leaves the
// executor free for other work.
boost::asio::awaitable<void> let_going_away_leave(const dc::chan::Chan& chan) {
  const auto deadline = std::chrono::steady_clock::now() + kGoingAwayDrainLimit;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  while (main_channels_hold_data(chan) && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(kGoingAwayDrainPoll);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace

// The order of the tests matters: without phones, a pairing window or held_open the state is
// "idle", even if connect_failed is set.
std::string hub_state(const dc::chan::Chan& chan) {
  if (chan.connected) return "connected";
  const bool wants_link = !chan.phones.empty() || chan.pairing_deadline.has_value() || chan.held_open;
  if (!wants_link) return "idle";
  return chan.connect_failed ? "down" : "connecting";
}

boost::asio::awaitable<util::Result<std::string>> issue_pairing_key(dc::chan::Chan& chan, bool print) {
  util::Result<std::string> key = co_await chan.new_pairing_key();
  // When the controller returns an error, nothing is printed and the key file keeps its earlier
  // content.
  if (key) {
    if (print) util::log_out("KNB-PAIRING-KEY " + *key);
    (void)dc::chan::write_pairing_key_file(store::knobulate_dir() / "last_pairing_key", *key);
  }
  co_return key;
}

// `cmd` is taken by value so that it lives in the coroutine frame: the pointers from get_if stay
// valid across each co_await.
boost::asio::awaitable<void> handle_command(dc::chan::Chan& chan, Cmd cmd, ChannelMode mode) {
  if (auto* line = std::get_if<Cmd::Line>(&cmd.what)) {
    co_await run_console_line(chan, line->text);
  } else if (auto* devices = std::get_if<Cmd::Devices>(&cmd.what)) {
    devices->reply.send(dc::chan::devices_json(chan.phone_names()));
  } else if (auto* pairing = std::get_if<Cmd::PairingKey>(&cmd.what)) {
    answer_pairing(*pairing, co_await issue_pairing_key(chan, mode == ChannelMode::Headless));
  } else if (auto* unpair = std::get_if<Cmd::Unpair>(&cmd.what)) {
    // An empty id is refused before the controller is asked, and without an "unpaired" log line.
    if (unpair->dev_id.empty()) {
      unpair->reply.send(util::Error{"dev_id required"});
    } else {
      answer_unpair(*unpair, co_await chan.unpair_phone(unpair->dev_id));
    }
  } else if (auto* state = std::get_if<Cmd::HubState>(&cmd.what)) {
    state->reply.send(hub_state(chan));
  } else if (std::holds_alternative<Cmd::ButtonsChanged>(cmd.what)) {
    chan.push_event("buttons", "");
  }
}

// `failure` decides between two situations: with a text the hub state is "down" and the text is
// the reason given; without one it is "connecting" and the default reason is used.
void handle_command_without_controller(Cmd cmd, const std::optional<std::string>& failure) {
  const std::string why = failure.value_or("the hub has not answered yet");
  if (auto* devices = std::get_if<Cmd::Devices>(&cmd.what)) {
    devices->reply.send("[]");
  } else if (auto* pairing = std::get_if<Cmd::PairingKey>(&cmd.what)) {
    answer_pairing(*pairing, util::Error{"Pairing isn't available on this network \u2014 " + why});
  } else if (auto* unpair = std::get_if<Cmd::Unpair>(&cmd.what)) {
    if (unpair->dev_id.empty()) {
      unpair->reply.send(util::Error{"dev_id required"});
    } else {
      answer_unpair(*unpair, util::Error{why});
    }
  } else if (auto* state = std::get_if<Cmd::HubState>(&cmd.what)) {
    state->reply.send(failure ? "down" : "connecting");
  }
  // A console line or a change of the buttons has nothing to act on yet.
}

boost::asio::awaitable<void> loop_pass(dc::chan::Chan& chan, CmdQueue& queue, ChannelMode mode) {
  for (;;) {
    // try_receive() does not wait: an empty queue ends this step and the pass moves on.
    std::optional<Cmd> cmd = queue.try_receive();
    if (!cmd) break;
    co_await handle_command(chan, std::move(*cmd), mode);
  }
  for (going_away::Request& request : going_away::take_pending()) {
    const uint64_t told = co_await chan.announce_going_away(request.reason());
    // Must stay between the announcement and the answer: once answered, the asker may end the
    // process and drop messages still buffered.
    co_await let_going_away_leave(chan);
    request.answer(static_cast<unsigned>(told));
  }
  co_await chan.tick();
}

boost::asio::awaitable<util::Status> chan_loop(dc::chan::Chan& chan, std::shared_ptr<CmdQueue> queue,
                                               ChannelMode mode) {
  // Built before the watcher thread starts, so the queue is also closed when that start fails.
  QueueCloser closer{queue};
  try {
    // The detached watcher owns a share of the queue, because it may outlive this coroutine.
    std::thread([watched = queue] { watch_buttons(*watched); }).detach();
  } catch (const std::system_error& e) {
    co_return util::Error{e.what()};
  }
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    co_await loop_pass(chan, *queue, mode);
    // The pause is counted from the end of a pass: a pass of 50 ms makes the next one start about
    // 250 ms after it began.
    pause.expires_after(kLoopPause);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace chan
