#include "platform/desktop/desktop_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include "util/os_error.h"

namespace platform {
namespace {

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

util::Result<const DesktopModule*> load_once() {
  util::Result<std::filesystem::path> path = desktop_module_path();
  if (!path) return util::Error{path.error()};
  // Every symbol is bound now, so that a module that does not fit fails here and not later in
  // the middle of a call. The module is never closed.
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return util::Error{"cannot load the desktop layer: " + std::string(::dlerror())};
  ::dlerror();
  void* entry = ::dlsym(handle, kDesktopModuleEntry);
  if (entry == nullptr) {
    const char* why = ::dlerror();
    return util::Error{"cannot load the desktop layer: " + std::string(why != nullptr ? why : "no entry")};
  }
  const DesktopModule* module = reinterpret_cast<decltype(&knb_desktop_module)>(entry)();
  if (module == nullptr) return util::Error{"cannot load the desktop layer: " + path->string() + " offers nothing"};
  return module;
}

}  // namespace

bool display_named() { return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY"); }

util::Result<std::filesystem::path> desktop_module_path() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return util::Error{"cannot find the program's own folder: " + util::os_error_text(error.value())};
  return executable.parent_path() / kDesktopModuleFile;
}

util::Result<const DesktopModule*> load_desktop_module() {
  static const util::Result<const DesktopModule*> loaded = load_once();
  return loaded;
}

}  // namespace platform
