// The seam between the executable and the rest of the program. knobulator-desktop itself holds
// only what its short modes need (help, version, --validate and --run), so that they start
// without mapping the libraries of the API, the phone channel and the notification banners.
// The long-running modes (the default mode and --headless) are built as a module of their own,
// knobulator-desktop-app.so next to the executable, which the executable loads (module.h) only
// to start one of them. /proc/self/exe stays the executable, so every path derived from it is
// the same in both.
//
// The module exports one C-linkage function, knb_app_module(), which returns the table below.
// It carries its own copy of the layers both sides use (settings, store, runner, util, ...): the
// executable touches none of their state before it hands over, so each process has one copy at
// work. The executable carries its own copy of the C++ runtime and the module uses the shared
// one, so nothing but the command line crosses the seam, and no exception leaves `run`. A module
// that is missing or cannot be loaded ends the executable with
// "FATAL: failed to build application: cannot load the application: {the loader's text}" and
// exit status 1.
//
//   util::Result<const AppModule*> module =
//       platform::load_program_module<AppModule>(kAppModuleFile, kAppModuleEntry, kAppModuleWhat);
//   return (*module)->run(line);
#pragma once

#include "main/command_line.h"

namespace app {

struct AppModule {
  // Runs the default mode or the headless console for a command line that asks for neither
  // help, version, --validate nor --run, from the first step every mode takes
  // (prepare_mode). Returns the process's exit status, or ends the process itself.
  int (*run)(const CommandLine& line);
};

// The module's file name, in the folder of the executable, its one exported symbol, and how the
// loader's errors name it.
inline constexpr const char* kAppModuleFile = "knobulator-desktop-app.so";
inline constexpr const char* kAppModuleEntry = "knb_app_module";
inline constexpr const char* kAppModuleWhat = "the application";

}  // namespace app

extern "C" const app::AppModule* knb_app_module();
