// Process entry: reads the command line and hands over to one mode. Help and version print and
// leave every file alone; every other mode first records where this executable lives.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/run.h"
#include "cli/validate.h"
#include "going_away/going_away.h"
#include "main/command_line.h"
#include "main/help_text.h"
#include "main/shell.h"
#include "main/single_instance.h"
#include "platform/termination_signals.h"
#include "run_output/run_output.h"
#include "settings/settings.h"
#include "store/paths.h"
#include "util/log.h"

namespace {

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Ends the process at once, without the static destructors that threads still running (the
// toolkit's among them) may use.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  const app::CommandLine line = app::parse_command_line(std::vector<std::string>(argv, argv + argc));
  if (line.info == app::CommandLine::Info::Help) {
    print(app::help_text());
    return 0;
  }
  if (line.info == app::CommandLine::Info::Version) {
    print(app::version_line());
    return 0;
  }

  settings::remember_binary_path();
  const std::optional<store::BindScope> launch_scope = app::take_launch_scope(line.access);

  if (line.validate_id) return cli::validate(*line.validate_id);
  if (line.run_args) return cli::run(*line.run_args);

  // The GUI runs once per home folder, decided before any thread starts; a second launch has
  // the first show its window and ends here.
  std::unique_ptr<app::InstanceGuard> instance;
  if (!line.headless) {
    instance = app::claim_single_instance(store::knobulate_dir(), [] { app::on_second_instance({}, {}); });
    if (!instance) return 0;
  }

  run_output::spawn_periodic_sweep();
  if (line.headless) {
    util::log_err("this build has no phone channel yet: --headless is not available (--validate and --run work)");
    return 1;
  }
  (void)launch_scope;  // the REST API takes the launch scope
  going_away::install();
  // The session's termination signals end the program like an exit request: the phones are
  // told, then it ends with status 0.
  util::Status signals = platform::on_termination_signal([](int) {
    if (app::request_shell_exit()) return;
    going_away::announce_going_away_once(going_away::quit_reason());
    end_process(0);
  });
  if (!signals) util::log_err("termination signals keep their default actions: " + signals.error());

  util::Result<app::ShellEnd> shell = app::run_shell(app::ShellOptions{.hidden = line.hidden});
  if (!shell) {
    util::log_err("FATAL: failed to build application: " + shell.error());
    return 1;
  }
  if (*shell == app::ShellEnd::NoDisplay) {
    util::log_err(
        "no display: the window and tray are off, and this build has no REST API yet (--validate and --run work; see "
        "--help)");
    return 1;
  }
  instance.reset();
  end_process(0);
}
