/*
 * Turns start at login on and off by writing and deleting one file, whose path all operations take
 * from autostart_entry_path, so that file is the only state.
 */
#include "platform/autostart.h"

#include <system_error>

#include "platform/desktop_entry.h"
#include "util/fs.h"
#include "util/text.h"

namespace platform {
namespace fs = std::filesystem;

fs::path autostart_entry_path(const fs::path& home) {
  return config_home(home) / "autostart" / "knobulator-desktop.desktop";
}

// Keep the argument equal to the one in enable_autostart, so both describe the same command.
util::Result<std::string> autostart_exec_line(const fs::path& executable) { return exec_value(executable, "--hidden"); }

util::Status enable_autostart(const fs::path& home, const fs::path& executable) {
  util::Result<std::string> entry =
      program_entry(executable, "--hidden", "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  if (!entry) return util::Error{entry.error()};
  return util::write_file_atomic(autostart_entry_path(home), *entry, {.mode = 0644, .create_parents = true});
}

bool autostart_enabled(const fs::path& home) {
  util::Result<std::string> entry = util::read_file(autostart_entry_path(home));
  if (!entry) return false;
  for (std::string_view rest = *entry; !rest.empty();) {
    const size_t end = rest.find('\n');
    // Without a final newline, `end` is npos and the line is all that remains. The npos test below
    // then ends the loop; npos + 1 would wrap to 0 and repeat the same line forever.
    const std::string_view line = util::trim(rest.substr(0, end));
    if (line == "Hidden=true") return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return true;
}

util::Status disable_autostart(const fs::path& home) {
  std::error_code ec;
  // A missing file makes remove return false without setting `ec`, so it counts as success.
  fs::remove(autostart_entry_path(home), ec);
  if (ec) return util::Error{util::fs_error_text(ec)};
  return {};
}

}  // namespace platform
