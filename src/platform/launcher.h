// The program's launcher in the desktop's application menus, for the user alone (nothing is
// installed system-wide): the entry $XDG_DATA_HOME/applications/knobulator-desktop.desktop
// ($XDG_DATA_HOME defaulting to {home}/.local/share) and the icon "knobulator-desktop" in the
// user's hicolor theme, $XDG_DATA_HOME/icons/hicolor/{n}x{n}/apps/knobulator-desktop.png.
//
// The entry runs the executable as the start-at-login entry does, without "--hidden", and names
// the window class the program's windows carry, so the desktop ties its windows to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/image.h"
#include "util/result.h"

namespace platform {

// The name of the entry, the icon and the windows' class.
inline constexpr const char* kLauncherName = "knobulator-desktop";

std::filesystem::path launcher_entry_path(const std::filesystem::path& home);
// The file of the icon drawn `size` pixels square.
std::filesystem::path launcher_icon_path(const std::filesystem::path& home, int size);

// The entry's whole text for `executable`, or why its path cannot be written in one.
util::Result<std::string> launcher_entry(const std::filesystem::path& executable);

// Writes whatever of the entry and the icons (one file per square image of `icons`) is missing;
// files already there are left as they are, so a user's own edits stay. The first error ends it.
util::Status install_launcher(const std::filesystem::path& home, const std::filesystem::path& executable,
                              const std::vector<Image>& icons);

// The image as a PNG file's bytes (8-bit RGBA).
util::Result<std::string> encode_png(const Image& image);

}  // namespace platform
