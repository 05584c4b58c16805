// The module of the long-running modes (app_module.h): the default mode and the headless
// console, from the binary path on.
#include "main/app_module.h"

#include <malloc.h>

#include <memory>
#include <optional>

#include "chan/host.h"
#include "main/gui_startup.h"
#include "main/shell.h"
#include "main/single_instance.h"
#include "platform/open_files.h"
#include "run_output/run_output.h"
#include "store/paths.h"
#include "store/temporary_files.h"
#include "util/exit.h"

namespace app {
namespace {

// noexcept: an exception ends the process here, on the module's own runtime (app_module.h).
int run_long_running_mode(const CommandLine& line) noexcept {
  const std::optional<store::BindScope> launch_scope = prepare_mode(line);

  // The GUI runs once per home folder, decided before any thread starts; a second launch has
  // the first show its window and ends here.
  DesktopShell shell;
  std::unique_ptr<InstanceGuard> instance;
  if (!line.headless) {
    instance = claim_single_instance(store::knobulate_dir(), [&shell] { shell.show(); });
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
  // Room for the servers' connections beside the files and runs (the usual soft limit of 1,024
  // would let idle connections take every descriptor).
  platform::raise_open_file_limit();
  (void)store::sweep_temporary_files();  // left by a run that was killed
  run_output::spawn_periodic_sweep();
  if (line.headless) chan::run_headless();
  const int status = run_gui(line.hidden, launch_scope, shell);
  instance.reset();
  util::exit_now(status);
}

constexpr AppModule kModule{.run = run_long_running_mode};

}  // namespace
}  // namespace app

extern "C" __attribute__((visibility("default"))) const app::AppModule* knb_app_module() { return &app::kModule; }
