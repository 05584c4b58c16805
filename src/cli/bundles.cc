#include "cli/bundles.h"

#include "store/library.h"
#include "util/text.h"

namespace cli {

namespace fs = std::filesystem;

std::vector<BundleMatch> find_all_bundles_in(const fs::path& root, std::string_view id) {
  // The library's own walk, so that these modes see the bundles a listing sees, in its order.
  std::vector<store::BundleRef> bundles;
  std::vector<store::FolderInfo> folders;
  store::walk(root, root, 0, bundles, folders);
  std::vector<BundleMatch> matches;
  for (store::BundleRef& bundle : bundles)
    if (!bundle.refused && bundle.path.filename().native() == id)
      matches.push_back({std::move(bundle.folder), std::move(bundle.path)});
  return matches;
}

std::string display_path(const fs::path& path) { return util::lossy_utf8(path.native()); }

}  // namespace cli
