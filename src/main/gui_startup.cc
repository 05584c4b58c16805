#include "main/gui_startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/server.h"
#include "api/token.h"
#include "going_away/going_away.h"
#include "main/api_port.h"
#include "main/autostart_setup.h"
#include "main/desktop_log.h"
#include "platform/termination_signals.h"
#include "run_output/run_output.h"
#include "runner/runner.h"
#include "scheduler/scheduler.h"
#include "store/paths.h"
#include "util/log.h"

namespace app {
namespace {

// Starts a detached thread; a thread that cannot be started ends the program.
template <class Body>
void spawn_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    util::log_err("failed to spawn thread");
    std::fflush(nullptr);
    std::_Exit(101);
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
  register_autostart_once();
  for (;;) ::pause();  // request_quit() ends the program
}

void quit_program() {
  going_away::announce_going_away_once(going_away::quit_reason());
  std::fflush(nullptr);
  std::_Exit(0);
}

void startup_sweep() {
  (void)runner::sweep_history_limits();
  (void)run_output::sweep_run_output();
}

int run_gui(bool hidden, std::optional<store::BindScope> launch_scope, Shell& shell) {
  start_desktop_log(store::knobulate_dir());
  if (util::Status signals = platform::on_termination_signal([&shell](int) { shell.request_quit(); }); !signals)
    util::log_err("termination signals keep their default actions: " + signals.error());

  spawn_thread(startup_sweep);
  std::shared_ptr<runner::Runner> runner = runner::Runner::create();
  going_away::install();
  scheduler::spawn(runner);

  ShellContext context{.hidden = hidden, .launch_scope = launch_scope, .runner = runner};
  if (util::Result<std::string> token = api::load_or_create_token()) {
    context.token = std::make_shared<api::SharedToken>(std::move(*token));
  } else {
    util::log_err("FATAL: cannot make a bearer token (" + token.error() + ") \u2014 the REST API is off");
  }
  announce_launch_override();
  context.port = api_port_from_environment();
  if (context.token) {
    runner::NOTIFY_URL.set("http://127.0.0.1:" + std::to_string(context.port) + "/api/notify");
    spawn_thread([runner, token = context.token, port = context.port, launch_scope] {
      api::run_api_server(runner, token, port, launch_scope);
    });
  }
  return shell.run(context);
}

}  // namespace app
