// Where a tray icon's picture goes for the tray host to read. The host is another program: it
// finds the picture by name in a folder the icon names (its icon theme path), so the picture
// must be written to a file first. The first of the given folders that takes the file wins (the
// user's runtime folder, then the cache folder); where none does, the icon falls back to a name
// from the desktop's own icon themes, so a broken folder never keeps the program from starting.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/app.h"

namespace platform {

struct PlacedTrayIcon {
  std::string theme_path;  // the folder holding "{name}.svg"; empty: `name` is one of the desktop's
  std::string name;
};

// Writes `icon.symbolic_svg` as "{icon.name}.svg" into the first of `folders` that takes it
// (made when missing; the file replaced whole). Each folder that does not take it writes one
// line "[tray] cannot write the tray icon to {folder}: {error}" on stderr. With none, the result
// names `icon.fallback_name` without a folder.
PlacedTrayIcon place_tray_icon(const TrayIcon& icon, const std::vector<std::filesystem::path>& folders);

}  // namespace platform
