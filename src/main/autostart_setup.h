// What the program does once a desktop session shows its window: it registers start at login
// (once ever: at the first start the entry is written for the executable recorded in the
// settings, and the settings remember that it was; later starts leave it alone, also when the
// user has removed it since), and puts its launcher and icon where the desktop's menus find them.
// A start without a window (over ssh, on a server) does neither.
#pragma once

#include <vector>

#include "platform/desktop/image.h"

namespace app {

// When the settings do not record the registration yet, writes the start-at-login entry and
// records it (settings::mark_autostart). A failure writes "[autostart] enable failed: {error}"
// on stderr and leaves the setting unrecorded, so the next start tries again.
void register_autostart_once();

// Writes the launcher entry and the icon at each size of `icons` for the executable recorded in
// the settings, where they are missing (platform/launcher.h). A failure writes
// "[launcher] install failed: {error}" on stderr; the next start tries again.
void install_launcher(const std::vector<platform::Image>& icons);

}  // namespace app
