// The --validate mode: a static check of one button bundle. It reads the bundle's button.yml as a
// plain YAML document and as a button record, applies a fixed list of checks and prints every
// finding on stdout as "validate {id}: {ERROR|WARN} {message}", then a summary. Nothing is run
// and nothing is written. Exit status: 1 when any finding is an error, else 0.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/bundles.h"
#include "model/button_def.h"

namespace cli {

// One finding of the check.
struct Issue {
  enum class Level { Error, Warn };
  Level level;
  std::string message;

  std::string_view level_word() const { return level == Level::Error ? "ERROR" : "WARN"; }
  bool operator==(const Issue&) const = default;
};

// Checks the bundle named `id` in the library under {home}/.knobulate/buttons.
int validate(std::string_view id);
// The same in the library under `root`.
int validate_in(const std::filesystem::path& root, std::string_view id);

// The bundle files a command refers to through "$KNB_RES": "cat $KNB_RES/data/list.txt | sort"
// gives "data/list.txt". References that are placeholders ("$KNB_RES/{{file}}") are left out.
std::vector<std::string> knb_res_refs(std::string_view command);

// The components of a path with the root and "." dropped and ".." taking back the previous
// component (nothing when there is none): "/a/./b/../c" gives a, c.
std::vector<std::string> normalize_path_components(std::string_view path);

// HOME trimmed when not blank, else USERPROFILE trimmed when not blank, else "/tmp".
std::string home();

// "duplicate id "{id}": {n} bundles share this directory name: {paths}".
std::string duplicate_id_msg(std::string_view id, const std::vector<BundleMatch>& matches);

// Warnings for default values of path-like parameters (image, file, upload, path) that name a
// file that does not exist; "~" stands for home(), "$KNB_RES" for the bundle folder. Relative
// paths are not looked up.
std::vector<Issue> default_path_issues(const model::ButtonDef& def, const std::filesystem::path& bundle_dir);

}  // namespace cli
