// The button library as it lies on disk under {program folder}/buttons, read afresh on every
// call: there is no index, no database and no cache. Nothing here writes or logs, and nothing
// fails: trouble on disk gives fewer entries or a problem entry, never an error.
//
// Layout. Below the library root, a directory whose name does not begin with "." is either a
// bundle (it holds a regular file button.yml; its name is the button's id; it is never entered)
// or a folder (anything else; folders nest, and only the root and folders down to 8 levels below
// it are read). A folder may hold folder.yml with an `icon` and an `order`. The display order of
// a folder's buttons comes from {program folder}/order/{key}.json, a JSON array of ids, where the
// key is "_root" for the root and otherwise the folder's path with every "/" written "__".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/button_def.h"
#include "util/json.h"

namespace store {

// Deepest folder level that is still read (the root is level 0).
inline constexpr size_t kMaxFolderDepth = 8;

// The most that is read of one button.yml, folder.yml or order file: a larger file is taken for
// unreadable, so that a huge one cannot stall every listing.
inline constexpr uint64_t kMaxDefinitionBytes = 1024 * 1024;

// {program folder}/order
std::filesystem::path order_dir();
// The order file's key for a folder path: "_root" for "", else every "/" written "__".
std::string order_key(std::string_view folder);

// A bundle found by the walk, or a folder that the walk refused to enter.
struct BundleRef {
  std::string name;            // the directory's name, ill-formed UTF-8 replaced by U+FFFD
  std::string folder;          // relative path of the folder holding it, "" for the root
  std::filesystem::path path;  // the bundle directory
  // Why the walk did not enter this folder: it leads back (through a symbolic link) to a folder
  // the walk is inside. Such an entry is no bundle; the listing reports it as a problem.
  std::optional<std::string> refused{};
};

// A button that loaded: its record (id = the bundle directory's name, tags in normal form) and
// the folder it was found in.
struct LoadedButton {
  std::string folder;
  model::ButtonDef def;

  // {"folder", "def"}; `def` in the record's own key order.
  util::OrderedJson to_ordered_json() const;
  // The same as a sorted JSON value.
  util::Json to_json() const;
  // The text of either form (kDeclared / kSorted), written as it goes.
  void write_json(util::JsonWriter& w, util::KeyOrder order) const;
};

// A folder below the root that holds a readable folder.yml.
struct FolderInfo {
  std::string path;  // relative path, never ""
  std::string name;  // the directory's own name
  std::optional<std::string> icon;
  std::optional<int64_t> order;

  // {"path", "name", "icon", "order"}; absent values are null.
  util::OrderedJson to_ordered_json() const;
  util::Json to_json() const;
  void write_json(util::JsonWriter& w, util::KeyOrder order) const;

  bool operator==(const FolderInfo&) const = default;
};

// The problem kinds of a bundle that did not load.
inline constexpr std::string_view kDuplicateId = "duplicate_id";
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kYamlParse = "yaml_parse";
inline constexpr std::string_view kDefInvalid = "def_invalid";

struct BrokenBundle {
  std::string path;    // the bundle directory
  std::string folder;  // relative folder path
  std::string name;    // the id it would have had
  std::string error;   // one line
  std::string kind;    // one of the kinds above

  // {"path", "folder", "name", "error", "kind"}.
  util::OrderedJson to_ordered_json() const;
  util::Json to_json() const;
  void write_json(util::JsonWriter& w, util::KeyOrder order) const;

  bool operator==(const BrokenBundle&) const = default;
};

// One listing of the library.
struct Listing {
  std::vector<LoadedButton> buttons;
  std::vector<FolderInfo> folders;
  std::vector<BrokenBundle> broken;
};

// A listing without its problems.
struct Library {
  std::vector<LoadedButton> buttons;
  std::vector<FolderInfo> folders;
};

// Folder path ("" for the root) to the ids of its order file.
using OrderMap = std::map<std::string, std::vector<std::string>>;

// The library root's listing in display order: buttons by folder path (bytewise), within a
// folder first the ids of its order file in that order, then the others by title (bytewise),
// ties in walk order; folders by path; problems in walk order.
Listing load_all_with_problems();

// The buttons and folders of load_all_with_problems().
Library load_all();

// The button load_all() lists under `id`, reading only what finding it takes: the walk stops at
// the first bundle of that name, and only that bundle's button.yml is read. None when that bundle
// does not load (a later bundle of the same name is a duplicate, never the button) or none exists.
std::optional<LoadedButton> find_button(std::string_view id);

// The button of one bundle the walk found, loaded as a listing loads it; none when it does not
// load. Says nothing of other bundles of the same name.
std::optional<LoadedButton> load_bundle_at(const BundleRef& bundle);

// The buttons under `root` in walk order: no order files, no sort, no problems.
std::vector<LoadedButton> load_buttons_from(const std::filesystem::path& root);

// The unsorted listing of `root`: everything in walk order. Of bundles sharing a name, the
// first in walk order is the one loaded (or reported); every later one is a "duplicate_id". A
// button.yml of more than kMaxDefinitionBytes is "unreadable", and so is a link loop.
Listing scan(const std::filesystem::path& root);

// Reads `dir` (at `depth` below `root`, 0 for the root itself) and appends its folder record,
// its bundles and then, depth first and in byte order of their names, those of its subfolders.
// Directories deeper than kMaxFolderDepth are not read. Links are followed, but a folder that
// leads back to one the walk is inside is not entered again: it is appended to `bundles` once,
// as a refused entry, in the place where its content would have been.
void walk(const std::filesystem::path& root, const std::filesystem::path& dir, size_t depth,
          std::vector<BundleRef>& bundles, std::vector<FolderInfo>& folders);

// Every directory the walk of `root` reads or finds: the root, its folders and its bundles, in
// walk order.
std::vector<std::filesystem::path> library_dirs(const std::filesystem::path& root);

// The order files of {program folder}/order; unreadable or malformed files are skipped.
OrderMap load_orders();

// `dir` relative to `root` with "/" separators; "" when it is the root or not below it.
std::string rel_path(const std::filesystem::path& root, const std::filesystem::path& dir);

BrokenBundle broken_entry(const BundleRef& bundle, std::string_view kind, std::string_view message);

// The text with every run of white space made one blank and the ends trimmed.
std::string one_line(std::string_view error);

}  // namespace store
