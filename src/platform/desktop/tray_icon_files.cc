/*
 * Tries the folders in the order given, logging each failed write, until one holds the icon's SVG
 * file.
 */
#include "platform/desktop/tray_icon_files.h"

#include "util/fs.h"
#include "util/log.h"

namespace platform {

PlacedTrayIcon place_tray_icon(const TrayIcon& icon, const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    util::Status written = util::write_file_atomic(folder / (icon.name + ".svg"), icon.symbolic_svg,
                                                   {.mode = 0644, .create_parents = true});
    if (written) return PlacedTrayIcon{.theme_path = folder.string(), .name = icon.name};
    util::log_err("[tray] cannot write the tray icon to " + folder.string() + ": " + written.error());
  }
  // An empty `folders` list also ends here, with nothing logged.
  return PlacedTrayIcon{.theme_path = "", .name = icon.fallback_name};
}

}  // namespace platform
