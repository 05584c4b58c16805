/*
 * Collects the directories to clean into one list, then hands each to
 * util::sweep_temporary_siblings and adds up the counts. Areas of fixed depth are expanded by
 * folders_below; the library's directories come from library_dirs.
 */
#include "store/temporary_files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// The folders `levels` below `dir` (links not followed), `dir` itself for 0.
std::vector<fs::path> folders_below(const fs::path& dir, int levels) {
  // Each round replaces the list with the next level, so only the deepest is returned: for 2
  // levels dir/a/b, but neither dir nor dir/a.
  std::vector<fs::path> found{dir};
  for (int level = 0; level < levels; ++level) {
    std::vector<fs::path> next;
    for (const fs::path& folder : found) {
      std::error_code ec;
      // A missing or unreadable folder sets ec and adds nothing.
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) next.push_back(it->path());
    }
    found = std::move(next);
  }
  return found;
}

}  // namespace

size_t sweep_temporary_files() {
  const fs::path program = knobulate_dir();
  std::vector<fs::path> dirs{program, order_dir()};
  for (fs::path& backup : folders_below(program / ".legacy", 1)) dirs.push_back(std::move(backup));
  for (fs::path& staging : folders_below(program / "param-files", 2)) dirs.push_back(std::move(staging));
  for (fs::path& library : library_dirs(buttons_dir())) {
    // A bundle's run history is rewritten whole when it is trimmed.
    fs::path history = library / "history";
    std::error_code ec;
    // symlink_status does not follow links, so a history that is a link is left out.
    if (fs::is_directory(fs::symlink_status(history, ec))) dirs.push_back(std::move(history));
    // Moved last, because the history path is built from it.
    dirs.push_back(std::move(library));
  }

  size_t removed = 0;
  for (const fs::path& dir : dirs) removed += util::sweep_temporary_siblings(dir);
  return removed;
}

}  // namespace store
