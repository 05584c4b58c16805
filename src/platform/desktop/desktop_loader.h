// Finding and loading the desktop layer's module (desktop.h) from the program's side, which
// links none of the toolkit's libraries.
#pragma once

#include <filesystem>

#include "platform/desktop/desktop.h"
#include "util/result.h"

namespace platform {

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY set and not empty). The
// module is worth loading only then.
bool display_named();

// kDesktopModuleFile in the folder of the running executable (/proc/self/exe).
util::Result<std::filesystem::path> desktop_module_path();

// Loads the module once per process and returns its table; later calls return the first
// outcome. Error: a text naming the module and why it cannot be used (the loader's own text).
util::Result<const DesktopModule*> load_desktop_module();

}  // namespace platform
