/*
 * Turns the arguments into a CommandLine in separate passes over the same list: help or version
 * first, then the options, then the tail for the run mode. The other two functions apply what the
 * working modes share, the recorded binary path and the launch scope.
 */
#include "main/command_line.h"

#include "settings/settings.h"
#include "util/log.h"

namespace app {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;

  // This pass knows nothing of options that take values, so "--validate -h" asks for help,
  // although the next pass also stores "-h" as the id.
  for (const std::string& arg : args) {
    if (arg == "--run") break;
    if (arg == "-h" || arg == "--help") {
      line.info = CommandLine::Info::Help;
      break;
    }
    if (arg == "-V" || arg == "--version") {
      line.info = CommandLine::Info::Version;
      break;
    }
  }

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--run") break;
    const bool has_next = i + 1 < args.size();
    if (arg == "--hidden" || arg == "--tray" || arg == "--background") {
      line.hidden = true;
    } else if (arg == "--headless" || arg == "--connect") {
      line.headless = true;
    } else if (arg == "--access" || arg == "--scope") {
      if (has_next) line.access = args[++i];
    } else if (arg.starts_with("--access=")) {
      // "--access=" alone stores an empty string, which counts as given and goes through the scope
      // parser.
      line.access = std::string(arg.substr(std::string_view("--access=").size()));
    } else if (arg == "--validate") {
      if (has_next) line.validate_id = args[++i];
    }
  }

  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--run") {
      // The + 1 skips "--run" itself: {prog, --run, hello, a=1} gives {hello, a=1}. As the last
      // argument it gives an empty list, which still selects the run mode.
      line.run_args = std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
  }
  return line;
}

std::optional<store::BindScope> take_launch_scope(const std::optional<std::string>& access) {
  if (!access) return std::nullopt;
  std::optional<store::BindScope> scope = store::BindScope::parse(*access);
  if (!scope) {
    util::log_err("invalid --access value \"" + *access + "\" (want localhost|lan|wan) — ignoring, using saved scope");
    return std::nullopt;
  }
  store::set_launch_override("--access " + *access);
  return scope;
}

std::optional<store::BindScope> prepare_mode(const CommandLine& line) {
  settings::remember_binary_path();
  return take_launch_scope(line.access);
}

}  // namespace app
