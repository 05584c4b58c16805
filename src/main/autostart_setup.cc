#include "main/autostart_setup.h"

#include "platform/autostart.h"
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
  settings::mark_autostart();
}

}  // namespace app
