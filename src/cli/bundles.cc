#include "cli/bundles.h"

#include <algorithm>
#include <system_error>

#include "util/text.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxDepth = 8;

void walk(const fs::path& root, const fs::path& folder, size_t depth, std::string_view id,
          std::vector<BundleMatch>& matches) {
  if (depth > kMaxDepth) return;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;

  std::vector<fs::path> subfolders;
  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().native();
    if (name.starts_with('.')) continue;
    if (!fs::is_directory(path, ec)) continue;  // follows links
    if (fs::is_regular_file(path / "button.yml", ec)) {
      if (name == id) {
        std::string folder_text = display_path(folder.lexically_relative(root));
        if (folder_text == ".") folder_text.clear();
        matches.push_back({std::move(folder_text), path});
      }
      continue;
    }
    subfolders.push_back(path);
  }
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& subfolder : subfolders) walk(root, subfolder, depth + 1, id, matches);
}

}  // namespace

std::vector<BundleMatch> find_all_bundles_in(const fs::path& root, std::string_view id) {
  std::vector<BundleMatch> matches;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return matches;
  walk(root, root, 0, id, matches);
  return matches;
}

std::string display_path(const fs::path& path) { return util::lossy_utf8(path.native()); }

}  // namespace cli
