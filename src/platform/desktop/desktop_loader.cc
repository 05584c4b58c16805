/*
 * Tells from two environment variables whether a display is named, works out the desktop module's
 * path, and keeps the first load's outcome, error included, in a function-local static, so a
 * failed load is not tried again.
 */
#include "platform/desktop/desktop_loader.h"

#include <cstdlib>

#include "platform/module.h"

namespace platform {
namespace {

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool display_named() { return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY"); }

util::Result<std::filesystem::path> desktop_module_path() { return program_module_path(kDesktopModuleFile); }

util::Result<const DesktopModule*> load_desktop_module() {
  static const util::Result<const DesktopModule*> loaded =
      load_program_module<DesktopModule>(kDesktopModuleFile, kDesktopModuleEntry, "the desktop layer");
  return loaded;
}

}  // namespace platform
