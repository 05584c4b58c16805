/*
 * Hosts the channel loop in one of two modes, with a controller built the same way in both. In GUI
 * mode a detached thread waits for the bearer token, starts the control REST and only then brings
 * up the controller inside the coroutine. Headless mode works on the calling thread, builds the
 * controller in a single attempt and exits when that fails. A shared CmdQueue links the control
 * REST, the loop and, in headless mode, the console thread. run_to_end() keeps the loop on the one
 * thread that runs the io_context.
 */
#include "chan/host.h"

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "api/token.h"
#include "chan/app_backend.h"
#include "chan/bring_up.h"
#include "chan/console.h"
#include "chan/control_rest.h"
#include "chan/files_root.h"
#include "chan/loop.h"
#include "going_away/going_away.h"
#include "platform/termination_signals.h"
#include "runner/runner.h"
#include "scheduler/scheduler.h"
#include "settings/identity.h"
#include "store/channel_port.h"
#include "store/hub.h"
#include "store/paths.h"
#include "util/exit.h"
#include "util/log.h"
#include "util/text.h"

namespace chan {
namespace {

namespace asio = boost::asio;

// The GUI may call this several times while it brings the controller up, so each call makes a new
// backend around the same runner.
util::Result<std::unique_ptr<dc::chan::Chan>> build_controller(bool auto_approve,
                                                               std::shared_ptr<runner::Runner> runner) {
  return dc::chan::Chan::create(channel_options(auto_approve), std::make_shared<AppBackend>(std::move(runner)),
                                dc::chan::live_chan_deps());
}

// Runs `main` on `io` (one thread: the caller's) until it ends, which only a watcher thread that
// cannot be started makes it do; returns why.
std::string run_to_end(asio::io_context& io, asio::awaitable<util::Status> main) {
  // This text stays when the coroutine ends with neither an exception nor an error.
  std::string ended = "channel loop ended";
  // Capturing `ended` by reference works because the handler runs inside io.run() below, while
  // this frame still exists.
  asio::co_spawn(io, std::move(main), [&ended](std::exception_ptr error, util::Status status) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        ended = e.what();
      }
    } else if (!status) {
      ended = status.error();
    }
  });
  // co_spawn only queued the coroutine; it starts here, on the caller's thread, and run() returns
  // when no work is left.
  io.run();
  return ended;
}

// The default mode's channel: the controller once it could be built, then the loop.
asio::awaitable<util::Status> serve_gui_channel(std::shared_ptr<runner::Runner> runner,
                                                std::shared_ptr<CmdQueue> queue) {
  // Read once, so every attempt to build the controller and the ready line use the same answer.
  const bool auto_approve = auto_approve_from_environment();
  std::unique_ptr<dc::chan::Chan> controller =
      co_await bring_up_controller([auto_approve, runner] { return build_controller(auto_approve, runner); }, *queue);
  util::log_out("[chan] gui ready desk=" + util::log_safe(controller->ident.desk_id) +
                " auto=" + (auto_approve ? "true" : "false"));
  // A missing root is only logged: the channel still starts, and files_root() reads the variables
  // again on each call.
  if (util::Result<std::filesystem::path> root = files_root())
    util::log_out("[chan] files root = " + root->string());
  else
    util::log_err("[chan] files root ERROR: " + root.error() + " (file_* RPC will fail)");
  // The controller belongs to this coroutine's frame, which stays alive while the loop uses it by
  // reference.
  co_return co_await chan_loop(*controller, std::move(queue), ChannelMode::Gui);
}

void run_gui_channel(std::shared_ptr<runner::Runner> runner,
                     std::shared_future<std::shared_ptr<api::SharedToken>> token_ready) {
  std::shared_ptr<const api::SharedToken> token;
  try {
    // Blocks until start-up delivers the token. A promise destroyed without a value surfaces as
    // std::future_error.
    token = token_ready.get();
  } catch (const std::future_error&) {
    // Start-up gave up before loading the token: serve with none, which refuses every request.
  }
  // Covers both ways of having no token, the broken promise and a null value, so the control REST
  // gets a non-null pointer either way.
  if (!token) token = std::make_shared<const api::SharedToken>();

  if (std::optional<std::string> line = store::no_hub_line(store::default_hub())) util::log_err(*line);
  // The control REST answers from the start, also while the hub cannot be reached yet.
  asio::io_context io(1);
  // Created before the loop exists: the control REST and the coroutine each hold a share.
  auto queue = std::make_shared<CmdQueue>();
  spawn_channel_rest(queue, token, store::channel_port_from_environment());
  util::log_err(run_to_end(io, serve_gui_channel(std::move(runner), queue)));
}

// The control REST's token in headless mode, where no REST API shares one: the token file's,
// read once.
std::shared_ptr<const api::SharedToken> headless_token() {
  util::Result<std::string> token = api::load_or_create_token();
  if (token) return std::make_shared<const api::SharedToken>(std::move(*token));
  util::log_err("[chan] no bearer token (" + token.error() + "): the control REST refuses every request");
  return std::make_shared<const api::SharedToken>();
}

}  // namespace

bool auto_approve_from_environment() {
  const char* value = ::getenv("KNB_CHANNEL_AUTOAPPROVE");
  // Unset, "", "00" and "false" all give true; only the single character "0" gives false.
  return value == nullptr || std::strcmp(value, "0") != 0;
}

std::filesystem::path identity_path() { return util::lossy_utf8((store::knobulate_dir() / "channel.json").string()); }

dc::chan::ChanOpts channel_options(bool auto_approve) {
  return {.hub = store::default_hub(),
          .name = "desktop " + settings::device_label(),
          .identity_path = identity_path(),
          .uploads_dir = store::knobulate_dir() / "uploads",
          .auto_approve = auto_approve};
}

util::Status spawn_gui_channel(std::shared_ptr<runner::Runner> runner,
                               std::shared_future<std::shared_ptr<api::SharedToken>> token) {
  try {
    // The thread keeps its own copies of both arguments, so the caller may return while it is
    // still waiting for the token.
    std::thread(run_gui_channel, std::move(runner), std::move(token)).detach();
  } catch (const std::system_error& e) {
    return util::Error{e.what()};
  }
  return {};
}

void spawn_headless_signal_announce() {
  static constexpr int kSignals[] = {SIGTERM, SIGINT};
  // Each signal is handed over on the signal thread, one after another: a second signal waits
  // for the first announcement, which ends the process.
  (void)platform::on_termination_signal(
      [](int) {
        // The announcement must come before the exit, because the loop that tells the phones dies
        // with the process.
        going_away::announce_going_away_once(going_away::quit_reason());
        util::exit_now(0);
      },
      kSignals);
}

void run_headless() {
  util::log_out("[chan] headless hub=" + store::default_hub() + " ident=" + identity_path().string());
  if (std::optional<std::string> line = store::no_hub_line(store::default_hub())) util::log_err(*line);
  going_away::install();

  asio::io_context io(1);
  std::shared_ptr<runner::Runner> runner = runner::Runner::create();
  scheduler::spawn(runner);
  // Headless mode approves pairing requests whatever KNB_CHANNEL_AUTOAPPROVE holds, since that
  // variable is not read here.
  util::Result<std::unique_ptr<dc::chan::Chan>> controller = build_controller(/*auto_approve=*/true, runner);
  // Checked before the control REST, the signal handling and the console start, so a failed start
  // leaves none of them half running.
  if (!controller) {
    util::log_err("chan init: " + util::log_safe(controller.error()));
    util::exit_now(1);
  }
  util::log_out("[chan] ready desk=" + util::log_safe((*controller)->ident.desk_id));

  auto queue = std::make_shared<CmdQueue>();
  spawn_channel_rest(queue, headless_token(), store::channel_port_from_environment());
  spawn_headless_signal_announce();
  try {
    // The detached thread holds its own share of the queue. If it cannot start, only console input
    // is lost; the loop and the control REST carry on.
    std::thread([queue] { read_console(*queue); }).detach();
  } catch (const std::system_error& e) {
    util::log_err("[chan] console: " + std::string(e.what()));
  }
  // The loop has no normal end, so coming back from it counts as a failure and the process exits
  // with status 1.
  util::log_err(run_to_end(io, chan_loop(**controller, queue, ChannelMode::Headless)));
  util::exit_now(1);
}

}  // namespace chan
