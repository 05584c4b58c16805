/*
 * Brings up the desktop mode: background work starts on detached threads, then the calling thread
 * goes to the shell and stays there. The runner is shared by the channel, the scheduler, the API
 * and the shell, while the token reaches the channel through a promise because it is loaded after
 * the channel starts. Quitting goes through quit_program, which announces the departure before it
 * ends the process.
 */
#include "main/gui_startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "api/api_port.h"
#include "api/server.h"
#include "api/token.h"
#include "chan/host.h"
#include "going_away/going_away.h"
#include "main/desktop_log.h"
#include "platform/termination_signals.h"
#include "run_output/run_output.h"
#include "runner/runner.h"
#include "scheduler/scheduler.h"
#include "store/paths.h"
#include "util/exit.h"
#include "util/log.h"

namespace app {
namespace {

// Ends the whole process with status 101, since the program does not run on with one of its
// threads missing.
[[noreturn]] void thread_failed() {
  util::log_err("failed to spawn thread");
  util::exit_now(101);
}

// Starts a detached thread; a thread that cannot be started ends the program.
template <class Body>
void spawn_thread(Body body) {
  // std::thread reports that the system refuses a thread by throwing std::system_error.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    thread_failed();
  }
}

// Where the bind scope was given on the command line, says so and where the token is. The
// token itself is never written.
void announce_launch_override() {
  std::optional<std::string> launch = store::launch_override();
  if (!launch) return;
  util::log_out("[api] launch override " + *launch + " is active: the REST API and the web page take the bearer token");
  util::log_out("[api] token file: " + api::token_file().string() + " (delete it to rotate)");
}

}  // namespace

void HeadlessShell::request_quit() { quit_program(); }

int HeadlessShell::run(const ShellContext&) {
  util::log_err(
      "[tray] no display: the window and tray are off; serving the REST API and the page until "
      "SIGTERM, SIGINT or SIGHUP");
  // pause() returns after each handled signal, hence the loop.
  for (;;) ::pause();  // request_quit() ends the program
}

void quit_program() {
  going_away::announce_going_away_once(going_away::quit_reason());
  util::exit_now(0);
}

// Both results are dropped: a sweep that fails does not hold up the start.
void startup_sweep() {
  (void)runner::sweep_history_limits();
  (void)run_output::sweep_run_output();
}

int run_gui(bool hidden, std::optional<store::BindScope> launch_scope, Shell& shell) {
  start_desktop_log(store::knobulate_dir());
  // Set up before the threads start, so a signal during start-up already reaches the shell. The
  // handler keeps a reference, so the shell must outlive it.
  if (util::Status signals = platform::on_termination_signal([&shell](int) { shell.request_quit(); }); !signals)
    util::log_err("termination signals keep their default actions: " + signals.error());

  spawn_thread(startup_sweep);
  std::shared_ptr<runner::Runner> runner = runner::Runner::create();
  going_away::install();
  // The channel's control REST takes the API's token: the channel waits for it.
  std::promise<std::shared_ptr<api::SharedToken>> token_loaded;
  // The channel gets a shared future, not the token, and can start before the token exists.
  if (!chan::spawn_gui_channel(runner, token_loaded.get_future().share())) thread_failed();
  scheduler::spawn(runner);

  ShellContext context{.hidden = hidden, .launch_scope = launch_scope, .runner = runner};
  if (util::Result<std::string> token = api::load_or_create_token()) {
    context.token = std::make_shared<api::SharedToken>(std::move(*token));
  } else {
    util::log_err("FATAL: cannot make a bearer token (" + token.error() + ") \u2014 the REST API is off");
  }
  // Fulfilled even when the token is null; otherwise a thread waiting on the future would never
  // wake.
  token_loaded.set_value(context.token);
  announce_launch_override();
  context.port = api::api_port_from_environment();
  if (context.token) {
    runner::NOTIFY_URL.set("http://127.0.0.1:" + std::to_string(context.port) + "/api/notify");
    // The lambda copies the shared pointers and values because the detached thread is not tied to
    // the lifetime of this frame.
    spawn_thread([runner, token = context.token, port = context.port, launch_scope] {
      api::run_api_server(runner, token, port, launch_scope);
    });
  }
  return shell.run(context);
}

}  // namespace app
