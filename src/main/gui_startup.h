// The default mode: the program as a desktop application, or, where no window can be shown, as
// a server of the local API and the page.
//
// run_gui() sends the process's output to the desktop log, has termination signals reach the
// shell, and starts everything in its fixed order: the start-up sweep, the runner (which takes
// back services of an earlier run), the going-away queue, the phone channel's thread (which
// waits for the token before it serves anything), the scheduler, the bearer token, the API port
// and notify address, and the API thread. It then hands the main thread to the shell,
// the program's front end, until the program is to end. The caller has made sure before that
// this is the only instance for the home folder (single_instance.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "api/state.h"
#include "store/bind_scope.h"

namespace runner {
class Runner;
}

namespace app {

// What start-up hands to the front end.
struct ShellContext {
  bool hidden = false;                           // started with --hidden (at login)
  std::optional<store::BindScope> launch_scope;  // given with --access for this run
  std::shared_ptr<runner::Runner> runner;
  std::shared_ptr<api::SharedToken> token;  // null when no token could be made: the API is off
  uint16_t port = 0;
};

// The program's front end, which owns the main thread once start-up is done.
class Shell {
 public:
  virtual ~Shell() = default;

  // A later launch asks this instance to show itself. Called from another thread.
  virtual void show() = 0;

  // A termination signal (SIGTERM, SIGINT, SIGHUP) asks the program to end: the phones are told
  // (going_away) and the program ends with status 0. Called from another thread, also before
  // run() has begun.
  virtual void request_quit() = 0;

  // Runs until the program is to end; returns the exit status.
  virtual int run(const ShellContext& context) = 0;
};

// The front end where no window or tray can be shown: one log line says so, and the program
// serves until a termination signal ends it. Start at login is left alone: it would start a
// hidden copy at the next desktop login that nobody asked for.
class HeadlessShell final : public Shell {
 public:
  void show() override {}
  void request_quit() override;
  [[noreturn]] int run(const ShellContext& context) override;
};

// Tells the phones that this desk goes away (going_away), then ends the process with status 0
// at once: threads still running never see static objects destroyed under them.
[[noreturn]] void quit_program();

// The body of the one-shot start-up sweep thread: the history limits, then the output spool.
void startup_sweep();

// The default mode after the single-instance check; returns the exit status.
int run_gui(bool hidden, std::optional<store::BindScope> launch_scope, Shell& shell);

}  // namespace app
