// Modules of this program: shared objects that sit in the folder of the running executable, each
// exporting one C-linkage function that takes no arguments and returns the module's table. The
// program loads a module only when it needs what the module holds, so that the libraries behind
// it are mapped only then. A module's table carries C++ types: it works only with the executable
// it was built with (one tree, one compiler).
//
//   util::Result<const DesktopModule*> module = platform::load_program_module<DesktopModule>(
//       "knobulator-desktop-gtk.so", "knb_desktop_module", "the desktop layer");
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// `file` in the folder of the running executable (/proc/self/exe).
util::Result<std::filesystem::path> program_module_path(std::string_view file);

// Where a module's entry was found.
struct ModuleEntry {
  std::filesystem::path path;
  void* function = nullptr;  // the entry, a const Table* (*)()
};

// Loads `file` from the executable's folder and finds its entry `entry`. Every symbol is bound
// at load, so that a module that does not fit fails here rather than in the middle of a call; the
// module is never closed. Errors: the executable's folder cannot be read ("cannot find the
// program's own folder: ..."), or "cannot load {what}: " and the loader's own text, which names
// the file (a missing file, one that is not a library, no such entry).
util::Result<ModuleEntry> find_program_module_entry(std::string_view file, const char* entry, std::string_view what);

// find_program_module_entry, then the table its entry returns. An entry that returns none gives
// "cannot load {what}: {path} offers nothing".
template <typename Table>
util::Result<const Table*> load_program_module(std::string_view file, const char* entry, std::string_view what) {
  util::Result<ModuleEntry> found = find_program_module_entry(file, entry, what);
  if (!found) return util::Error{found.error()};
  const Table* table = reinterpret_cast<const Table* (*)()>(found->function)();
  if (table == nullptr)
    return util::Error{"cannot load " + std::string(what) + ": " + found->path.string() + " offers nothing"};
  return table;
}

}  // namespace platform
