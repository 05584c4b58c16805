/*
 * Both functions read the binary path from the settings, pass it with the home folder to the
 * platform layer, and log a failure instead of returning it, so the start goes on either way.
 */
#include "main/autostart_setup.h"

#include "platform/autostart.h"
#include "platform/launcher.h"
#include "settings/settings.h"
#include "store/paths.h"
#include "util/log.h"

namespace app {

void register_autostart_once() {
  const settings::Settings current = settings::snapshot();
  if (current.autostart_requested) return;
  util::Status enabled = platform::enable_autostart(store::home_dir(), current.binary_path);
  if (!enabled) {
    util::log_err("[autostart] enable failed: " + enabled.error());
    return;
  }
  // Marked only after the entry is written: marking first would make one failed write permanent.
  settings::mark_autostart();
}

void install_launcher(const std::vector<platform::Image>& icons) {
  util::Status installed = platform::install_launcher(store::home_dir(), settings::snapshot().binary_path, icons);
  if (!installed) util::log_err("[launcher] install failed: " + installed.error());
}

}  // namespace app
