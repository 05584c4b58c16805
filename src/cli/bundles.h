// Finding a button's bundle by its id for the command-line modes. Unlike the library listing,
// this search reports every bundle folder of that name, so that a clash can be shown to the user
// instead of one copy silently winning.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A bundle folder named like the id asked for.
struct BundleMatch {
  std::string folder;          // parent folder relative to the library root, "/"-separated; "" at the root
  std::filesystem::path path;  // the bundle folder

  bool operator==(const BundleMatch&) const = default;
};

// Every folder below `root` named exactly `id` (byte for byte) that holds a regular file
// button.yml, depth first: a folder's own match before those of its subfolders, subfolders in
// path order, as the library's walk finds them. Links are followed, except back into a folder
// being read (a loop); names beginning with "." are skipped; a bundle is never entered; folders
// more than 8 levels below the root are not read. Empty when `root` is not a folder.
std::vector<BundleMatch> find_all_bundles_in(const std::filesystem::path& root, std::string_view id);

// Paths as the modes print them: ill-formed UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace cli
