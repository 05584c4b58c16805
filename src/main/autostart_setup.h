// Start at login is registered by the program once: at the first start the entry is written for
// the executable recorded in the settings, and the settings remember that it was. Later starts
// leave it alone, also when the user has removed it since.
#pragma once

namespace app {

// When the settings do not record the registration yet, writes the start-at-login entry and
// records it (settings::mark_autostart). A failure writes "[autostart] enable failed: {error}"
// on stderr and leaves the setting unrecorded, so the next start tries again.
void register_autostart_once();

}  // namespace app
