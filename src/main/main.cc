// Process entry: reads the command line and hands over to one mode. Help and version print and
// leave every file alone; every other mode first records where this executable lives.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chan/host.h"
#include "cli/run.h"
#include "cli/validate.h"
#include "main/command_line.h"
#include "main/gui_startup.h"
#include "main/help_text.h"
#include "main/shell.h"
#include "main/single_instance.h"
#include "run_output/run_output.h"
#include "settings/settings.h"
#include "store/paths.h"
#include "store/temporary_files.h"
#include "util/exit.h"
#include "util/log.h"

namespace {

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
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
  app::DesktopShell shell;
  std::unique_ptr<app::InstanceGuard> instance;
  if (!line.headless) {
    instance = app::claim_single_instance(store::knobulate_dir(), [&shell] { shell.show(); });
    if (!instance) return 0;
  }

  // The long-running modes serve from many threads, each of which would otherwise get a malloc
  // arena of its own that keeps the memory of its largest request: one arena keeps the program
  // small (a listing of 1,000 buttons leaves ~27 MB resident instead of ~120 MB).
  ::mallopt(M_ARENA_MAX, 1);
  // By default that arena hands freed memory back to the system as soon as 128 KiB lie free at
  // its top, and most requests free that much (a history reply and the files it was read from),
  // so each request shrank the heap and the next one faulted it back in: both cost more than the
  // work itself. Keeping up to a few MiB (and so keeping blocks up to 4 MiB in the heap rather than
  // in mappings of their own) ends that churn at that small price in memory.
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  (void)store::sweep_temporary_files();  // left by a run that was killed
  run_output::spawn_periodic_sweep();
  if (line.headless) chan::run_headless();
  const int status = app::run_gui(line.hidden, launch_scope, shell);
  instance.reset();
  util::exit_now(status);
}
