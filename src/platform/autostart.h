// Start at login, as a desktop session starts programs: an entry of the XDG autostart folder,
// $XDG_CONFIG_HOME/autostart/knobulator-desktop.desktop ($XDG_CONFIG_HOME defaulting to
// {home}/.config), whose Exec line runs the given executable with "--hidden".
//
// The executable's path is always written as one quoted argument, escaped by the Desktop Entry
// rules, so no path can add arguments or field codes to the command. A path that such an entry
// cannot hold (ill-formed UTF-8, control characters) is refused.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform {

// The entry file for a user whose home folder is `home`.
std::filesystem::path autostart_entry_path(const std::filesystem::path& home);

// The Exec value that runs `executable` with "--hidden", or the reason it cannot be written.
util::Result<std::string> autostart_exec_line(const std::filesystem::path& executable);

// Writes the entry (whole, replacing any earlier one), making its folder when missing.
util::Status enable_autostart(const std::filesystem::path& home, const std::filesystem::path& executable);

// True when the entry exists and is not marked hidden (which is how a session is told that the
// user turned it off).
bool autostart_enabled(const std::filesystem::path& home);

// Removes the entry; no entry is no error.
util::Status disable_autostart(const std::filesystem::path& home);

}  // namespace platform
