// The desktop's entry files (the Desktop Entry format that launchers and session autostart read)
// and the user's folders they live in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// $XDG_CONFIG_HOME, or {home}/.config when it is unset or not absolute (a relative value is
// ignored, as the base directory rules say).
std::filesystem::path config_home(const std::filesystem::path& home);

// $XDG_DATA_HOME, or {home}/.local/share, on the same rules.
std::filesystem::path data_home(const std::filesystem::path& home);

// The Exec value that runs `executable` followed by `arguments` (written as they stand: the
// caller's own fixed words). The path is always one quoted argument, escaped by the format's
// rules, so no path can add arguments or field codes to the command. Error: a path that such an
// entry cannot hold (not absolute, ill-formed UTF-8, control characters).
util::Result<std::string> exec_value(const std::filesystem::path& executable, std::string_view arguments = {});

// The program's entry for `executable` run with `arguments`: "[Desktop Entry]" with its type, name,
// comment and Exec line, then `more_lines` (each ending in a line feed). Error: as exec_value.
util::Result<std::string> program_entry(const std::filesystem::path& executable, std::string_view arguments,
                                        std::string_view more_lines);

}  // namespace platform
