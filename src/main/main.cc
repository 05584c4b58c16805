// Process entry: reads the command line and hands over to one mode. Help and version print and
// leave every file alone; --validate and --run run here; the long-running modes are loaded from
// the program's module (app_module.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "cli/validate.h"
#include "main/app_module.h"
#include "main/command_line.h"
#include "main/help_text.h"
#include "platform/module.h"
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

  if (line.validate_id || line.run_args) {
    app::prepare_mode(line);
    if (line.validate_id) return cli::validate(*line.validate_id);
    return cli::run(*line.run_args);
  }

  util::Result<const app::AppModule*> module =
      platform::load_program_module<app::AppModule>(app::kAppModuleFile, app::kAppModuleEntry, app::kAppModuleWhat);
  if (!module) {
    util::log_err("FATAL: failed to build application: " + module.error());
    return 1;
  }
  return (*module)->run(line);
}
