// The command line of the executable: which mode to start and with what. Options are matched by
// hand, each a whole argument compared byte for byte; there are no combined short options, no
// abbreviations and no "=" forms besides "--access=". Arguments that match nothing are ignored.
//
//   knobulator-desktop --access lan --hidden      GUI in the tray, this run bound to the LAN
//   knobulator-desktop --validate hello           static check of the bundle "hello"
//   knobulator-desktop --run hello name=World     one run of "hello"
//
// Everything after the first "--run" belongs to the run mode, options included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/bind_scope.h"

namespace app {

struct CommandLine {
  // The first of -h/--help/-V/--version before any "--run" decides; it ends the process at once.
  enum class Info { None, Help, Version };
  Info info = Info::None;

  bool hidden = false;                     // --hidden, --tray, --background
  bool headless = false;                   // --headless, --connect
  std::optional<std::string> access;       // --access/--scope VALUE, --access=VALUE; the later wins
  std::optional<std::string> validate_id;  // --validate ID; the later wins
  // The arguments after the first "--run" (possibly none); absent without "--run".
  std::optional<std::vector<std::string>> run_args;

  bool operator==(const CommandLine&) const = default;
};

// Reads the process arguments exactly as received. The scans walk the whole list, the program
// path included; an option that takes a value takes the next argument whatever it looks like
// ("--access --hidden" makes "--hidden" the access value) and is ignored as the last argument.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The scope of an access value for this run. A scope word (any case, surrounding blanks allowed)
// is stored as the launch override "--access {value}" with the value as typed; any other value
// writes "invalid --access value ..." on stderr and gives none, so the saved scope applies.
std::optional<store::BindScope> take_launch_scope(const std::optional<std::string>& access);

// What every mode but help and version does first: records where the executable lives in the
// settings, then takes the launch scope of the access value (take_launch_scope), returned.
std::optional<store::BindScope> prepare_mode(const CommandLine& line);

}  // namespace app
