/*
 * Turns a module's file name into a loaded library and its entry's address, stopping at the first
 * failure. The path is built from the running executable, so the loader's search path plays no
 * part.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>
#include <utility>

#include "util/os_error.h"

namespace platform {

util::Result<std::filesystem::path> program_module_path(std::string_view file) {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return util::Error{"cannot find the program's own folder: " + util::os_error_text(error.value())};
  // `file` must be relative: joining an absolute path would discard the folder.
  return executable.parent_path() / file;
}

util::Result<ModuleEntry> find_program_module_entry(std::string_view file, const char* entry, std::string_view what) {
  util::Result<std::filesystem::path> path = program_module_path(file);
  if (!path) return util::Error{path.error()};
  const std::string cannot_load = "cannot load " + std::string(what) + ": ";
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return util::Error{cannot_load + ::dlerror()};
  ::dlerror();
  // Older error text was just cleared, so text found after a null result belongs to this lookup.
  void* function = ::dlsym(handle, entry);
  if (function == nullptr) {
    const char* why = ::dlerror();
    return util::Error{cannot_load + (why != nullptr ? why : "no entry")};
  }
  return ModuleEntry{.path = std::move(*path), .function = function};
}

}  // namespace platform
