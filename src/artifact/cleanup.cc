/*
 * Removes the stored files named by dropped history records. Each line is parsed for a file name,
 * and the name must pass every check before the unlink; a line that fails one is skipped and the
 * rest still run.
 */
#include "artifact/cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "artifact/formats.h"
#include "artifact/path_parts.h"
#include "util/json.h"

namespace artifact {
namespace {

namespace fs = std::filesystem;

// The "file" of the line's "artifact" object, when the line is such a record.
std::optional<std::string> referenced_file(const std::string& line) {
  const std::optional<util::Json> record = util::parse_json(line);
  if (!record || !record->is_object()) return std::nullopt;
  const auto artifact = record->find("artifact");
  if (artifact == record->end() || !artifact->is_object()) return std::nullopt;
  const auto file = artifact->find("file");
  if (file == artifact->end() || !file->is_string()) return std::nullopt;
  return file->get<std::string>();
}

}  // namespace

uint64_t delete_referenced_artifacts(const fs::path& history_dir, const std::vector<std::string>& record_lines) {
  std::error_code ec;
  fs::path base = fs::canonical(history_dir, ec);
  // Both sides of the later folder comparison are canonical, so a history folder reached through a
  // link still matches. If it cannot be resolved, the path is used as given.
  if (ec) base = history_dir;

  uint64_t removed = 0;
  for (const std::string& line : record_lines) {
    const std::optional<std::string> name = referenced_file(line);
    if (!name || !is_safe_history_basename(*name)) continue;

    const fs::path target = history_dir / *name;
    struct stat info;
    // lstat looks at the entry itself, so a link is skipped even when it points to a regular file.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    fs::path resolved = fs::canonical(target, ec);
    if (ec) resolved = target;
    if (!detail::same_path(resolved.parent_path(), base)) continue;

    // Only a successful unlink counts, so a file named by two lines is counted once.
    if (::unlink(target.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace artifact
