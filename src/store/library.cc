#include "store/library.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/paths.h"
#include "util/dir_trail.h"
#include "util/fs.h"
#include "util/text.h"
#include "yaml/node.h"
#include "yaml/resolve.h"
#include "yaml/value.h"

namespace store {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return util::lossy_utf8(path.native()); }

std::string name_text(const fs::path& path) { return util::lossy_utf8(path.filename().native()); }

template <class Json>
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <class Json>
Json optional_json(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The entries of a directory (without "." and ".."), sorted by their names so that listings do
// not depend on the file system's order. Entries that fail to read are skipped; a directory that
// cannot be listed gives none. Plain POSIX calls: the walk lists every folder of the library on
// every listing, and path objects would cost more than the listing itself.
struct Entry {
  std::string name;  // lossy UTF-8
  std::string path;  // the directory's path joined with the name
  unsigned char type = DT_UNKNOWN;
};

std::optional<std::vector<Entry>> list_dir(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return std::nullopt;
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + '/';
  std::vector<Entry> entries;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    entries.push_back({util::lossy_utf8(raw), prefix + std::string(raw), entry->d_type});
  }
  ::closedir(stream);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool is_kind(const std::string& path, mode_t kind) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;  // follows links
}

// A directory, links followed; the entry's type spares a stat when it is known and not a link.
bool is_directory_entry(const Entry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  return is_kind(entry.path, S_IFDIR);
}

// What the walk takes from a folder's entries (already in byte order of their names): the
// bundles, which are never entered, and the folders to read next. Hidden entries are neither.
struct Children {
  std::vector<const Entry*> bundles;
  std::vector<const Entry*> folders;
};

Children children_of(const std::vector<Entry>& entries) {
  Children children;
  for (const Entry& entry : entries) {
    if (entry.name.starts_with('.') || !is_directory_entry(entry)) continue;
    if (is_kind(entry.path + "/button.yml", S_IFREG)) {
      children.bundles.push_back(&entry);
    } else {
      children.folders.push_back(&entry);
    }
  }
  return children;
}

bool regular_file_at(const fs::path& path) { return is_kind(path.native(), S_IFREG); }

// The folder record of `dir` from its folder.yml; none when the file is missing or unreadable.
std::optional<FolderInfo> read_folder_info(const fs::path& root, const fs::path& dir) {
  const fs::path file = dir / "folder.yml";
  if (!regular_file_at(file)) return std::nullopt;
  util::Result<std::string> text = util::read_text_file(file, kMaxDefinitionBytes);
  if (!text) return std::nullopt;

  FolderInfo info;
  info.path = rel_path(root, dir);
  info.name = name_text(dir);
  util::Result<yaml::Value> doc = yaml::parse_value(*text);
  if (!doc) return info;  // not YAML: read as an empty document
  if (const yaml::Value* icon = doc->find("icon"); icon && icon->untagged().is_string())
    info.icon = icon->untagged().as_string();
  // Only an integer that fits 64 signed bits; larger ones are kept unsigned by the resolver.
  if (const yaml::Value* order = doc->find("order"); order && order->untagged().kind() == yaml::Value::Kind::kInt)
    info.order = order->untagged().as_int();
  return info;
}

// Reads one bundle's button.yml into `out`: a button, or a problem entry.
//
// The text must parse as a generic YAML document (else "yaml_parse") and then read as a button
// record (else "def_invalid"). One parse serves both: the record reader works on the same node
// tree, and the generic reading is the resolution of that tree into values, which fails exactly
// where parsing the text into values would.
void load_bundle(const BundleRef& bundle, Listing& out) {
  util::Result<std::string> text = util::read_text_file(bundle.path / "button.yml", kMaxDefinitionBytes);
  if (!text) {
    out.broken.push_back(broken_entry(bundle, kUnreadable, "unreadable button.yml: " + text.error()));
    return;
  }
  util::Result<yaml::Node> node = yaml::parse(*text);
  util::Status generic = node ? yaml::check_resolvable(*node) : util::Status(util::Error{node.error()});
  if (!generic) {
    out.broken.push_back(broken_entry(bundle, kYamlParse, "yaml parse failed: " + one_line(generic.error())));
    return;
  }
  util::Result<model::ButtonDef> def = model::ButtonDef::from_yaml_node(*node);
  if (!def) {
    out.broken.push_back(broken_entry(bundle, kDefInvalid, "button def invalid: " + one_line(def.error())));
    return;
  }
  def->id = bundle.name;
  def->tags = model::ButtonDef::normalize_tags(def->tags);
  out.buttons.push_back({bundle.folder, std::move(*def)});
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

// Ids of an order file: a JSON array of texts and nothing else.
std::optional<std::vector<std::string>> parse_order(std::string_view text) {
  std::optional<util::Json> json = util::parse_json(text);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(json->size());
  for (const util::Json& item : *json) {
    if (!item.is_string()) return std::nullopt;
    ids.push_back(item.get<std::string>());
  }
  return ids;
}

void sort_for_display(std::vector<LoadedButton>& buttons, const OrderMap& orders) {
  // Each folder's ids with the first position at which its order list names them.
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, size_t>> positions;
  for (const auto& [folder, ids] : orders) {
    auto& of_folder = positions[folder];
    for (size_t i = 0; i < ids.size(); ++i) of_folder.emplace(ids[i], i);
  }
  auto before = [&](const LoadedButton& a, const LoadedButton& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    if (auto listed = positions.find(a.folder); listed != positions.end()) {
      auto pa = listed->second.find(a.def.id);
      auto pb = listed->second.find(b.def.id);
      bool has_a = pa != listed->second.end();
      bool has_b = pb != listed->second.end();
      if (has_a && has_b && pa->second != pb->second) return pa->second < pb->second;
      if (has_a != has_b) return has_a;
    }
    return a.def.title < b.def.title;
  };
  // Sort positions, not the records themselves: a record is large and a merge sort moves it often.
  std::vector<size_t> order(buttons.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before(buttons[a], buttons[b]); });
  std::vector<LoadedButton> sorted;
  sorted.reserve(buttons.size());
  for (size_t i : order) sorted.push_back(std::move(buttons[i]));
  buttons = std::move(sorted);
}

}  // namespace

// --- Records ----------------------------------------------------------------------------------

util::OrderedJson LoadedButton::to_ordered_json() const {
  util::OrderedJson json = util::OrderedJson::object();
  json["folder"] = folder;
  json["def"] = def.to_ordered_json();
  return json;
}

util::Json LoadedButton::to_json() const { return util::Json{{"folder", folder}, {"def", def.to_json()}}; }

util::OrderedJson FolderInfo::to_ordered_json() const {
  util::OrderedJson json = util::OrderedJson::object();
  json["path"] = path;
  json["name"] = name;
  json["icon"] = optional_json<util::OrderedJson>(icon);
  json["order"] = optional_json<util::OrderedJson>(order);
  return json;
}

util::Json FolderInfo::to_json() const {
  return util::Json{{"path", path},
                    {"name", name},
                    {"icon", optional_json<util::Json>(icon)},
                    {"order", optional_json<util::Json>(order)}};
}

util::OrderedJson BrokenBundle::to_ordered_json() const {
  util::OrderedJson json = util::OrderedJson::object();
  json["path"] = path;
  json["folder"] = folder;
  json["name"] = name;
  json["error"] = error;
  json["kind"] = kind;
  return json;
}

util::Json BrokenBundle::to_json() const {
  return util::Json{{"path", path}, {"folder", folder}, {"name", name}, {"error", error}, {"kind", kind}};
}

void LoadedButton::write_json(util::JsonWriter& w, util::KeyOrder order) const {
  using util::JsonWriter;
  using util::KeyOrder;
  static const util::JsonFields<LoadedButton> fields({
      {"folder", [](JsonWriter& w, const LoadedButton& b, KeyOrder) { w.string(b.folder); }},
      {"def", [](JsonWriter& w, const LoadedButton& b, KeyOrder order) { b.def.write_json(w, order); }},
  });
  fields.write(w, *this, order);
}

void FolderInfo::write_json(util::JsonWriter& w, util::KeyOrder order) const {
  using util::JsonWriter;
  using util::KeyOrder;
  static const util::JsonFields<FolderInfo> fields({
      {"path", [](JsonWriter& w, const FolderInfo& f, KeyOrder) { w.string(f.path); }},
      {"name", [](JsonWriter& w, const FolderInfo& f, KeyOrder) { w.string(f.name); }},
      {"icon", [](JsonWriter& w, const FolderInfo& f, KeyOrder) { w.optional_string(f.icon); }},
      {"order", [](JsonWriter& w, const FolderInfo& f, KeyOrder) { w.optional_integer(f.order); }},
  });
  fields.write(w, *this, order);
}

void BrokenBundle::write_json(util::JsonWriter& w, util::KeyOrder order) const {
  using util::JsonWriter;
  using util::KeyOrder;
  static const util::JsonFields<BrokenBundle> fields({
      {"path", [](JsonWriter& w, const BrokenBundle& b, KeyOrder) { w.string(b.path); }},
      {"folder", [](JsonWriter& w, const BrokenBundle& b, KeyOrder) { w.string(b.folder); }},
      {"name", [](JsonWriter& w, const BrokenBundle& b, KeyOrder) { w.string(b.name); }},
      {"error", [](JsonWriter& w, const BrokenBundle& b, KeyOrder) { w.string(b.error); }},
      {"kind", [](JsonWriter& w, const BrokenBundle& b, KeyOrder) { w.string(b.kind); }},
  });
  fields.write(w, *this, order);
}

// --- Paths ------------------------------------------------------------------------------------

fs::path order_dir() { return knobulate_dir() / "order"; }

std::string order_key(std::string_view folder) {
  if (folder.empty()) return "_root";
  return replace_all(folder, "/", "__");
}

std::string rel_path(const fs::path& root, const fs::path& dir) {
  auto d = dir.begin();
  for (const fs::path& part : root) {
    if (part.empty()) continue;  // a trailing separator
    if (d == dir.end() || *d != part) return "";
    ++d;
  }
  std::string rel;
  for (; d != dir.end(); ++d) {
    if (d->empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += util::lossy_utf8(d->native());
  }
  return rel;
}

BrokenBundle broken_entry(const BundleRef& bundle, std::string_view kind, std::string_view message) {
  return BrokenBundle{path_text(bundle.path), bundle.folder, bundle.name, std::string(message), std::string(kind)};
}

std::string one_line(std::string_view error) {
  std::string line;
  for (std::string_view piece : util::split_whitespace(error)) {
    if (!line.empty()) line += ' ';
    line += piece;
  }
  return line;
}

// --- Walk and scan ----------------------------------------------------------------------------

namespace {

// The one traversal of the library tree, behind walk() and find_button(). Reads `dir` (already
// on `trail`, at `depth` below the root): tells `on_folder` of it, then hands `on_bundle` its
// bundles and, among its sub-folders in byte order of their names, those that lead back up the
// trail (refused); goes into the others depth first. `on_bundle` ends the traversal by answering
// true, and so does traverse().
template <class OnFolder, class OnBundle>
bool traverse(const fs::path& root, const fs::path& dir, size_t depth, util::DirTrail& trail, OnFolder& on_folder,
              OnBundle& on_bundle) {
  std::optional<std::vector<Entry>> entries = list_dir(dir.native());
  if (!entries) return false;
  on_folder(dir);

  const std::string folder = rel_path(root, dir);
  Children children = children_of(*entries);
  for (const Entry* bundle : children.bundles)
    if (on_bundle(BundleRef{bundle->name, folder, fs::path(bundle->path)})) return true;
  if (depth >= kMaxFolderDepth) return false;
  for (const Entry* sub : children.folders) {
    util::DirTrail::Step step = trail.enter(sub->path);
    if (step.kind == util::DirTrail::Step::kLoop) {
      std::string why =
          "symbolic link loop: leads back to " + util::lossy_utf8(step.loops_to) + ", a folder that holds it";
      if (on_bundle(BundleRef{sub->name, folder, fs::path(sub->path), std::move(why)})) return true;
      continue;
    }
    if (step.kind != util::DirTrail::Step::kEntered) continue;
    const bool stopped = traverse(root, fs::path(sub->path), depth + 1, trail, on_folder, on_bundle);
    trail.leave();
    if (stopped) return true;
  }
  return false;
}

// Runs traverse() from `dir`, which starts the trail.
template <class OnFolder, class OnBundle>
void traverse_from(const fs::path& root, const fs::path& dir, size_t depth, OnFolder on_folder, OnBundle on_bundle) {
  if (depth > kMaxFolderDepth) return;
  util::DirTrail trail;
  if (trail.enter(dir.native()).kind != util::DirTrail::Step::kEntered) return;
  traverse(root, dir, depth, trail, on_folder, on_bundle);
}

}  // namespace

void walk(const fs::path& root, const fs::path& dir, size_t depth, std::vector<BundleRef>& bundles,
          std::vector<FolderInfo>& folders) {
  // The folder's record precedes everything found inside it.
  auto on_folder = [&](const fs::path& folder) {
    if (folder == root) return;
    if (std::optional<FolderInfo> info = read_folder_info(root, folder)) folders.push_back(std::move(*info));
  };
  auto on_bundle = [&](BundleRef bundle) {
    bundles.push_back(std::move(bundle));
    return false;
  };
  traverse_from(root, dir, depth, on_folder, on_bundle);
}

std::vector<fs::path> library_dirs(const fs::path& root) {
  std::vector<fs::path> dirs;
  auto on_folder = [&](const fs::path& folder) { dirs.push_back(folder); };
  auto on_bundle = [&](BundleRef bundle) {
    if (!bundle.refused) dirs.push_back(std::move(bundle.path));
    return false;
  };
  traverse_from(root, root, 0, on_folder, on_bundle);
  return dirs;
}

namespace {

// A bundle right under the root is the first the walk meets under its name, since a folder's own
// bundles come before its sub-folders: it is taken without listing the root. An id the walk
// could match another way (hidden, not one plain name, or holding the mark that stands for
// ill-formed bytes in names) is left to the walk, and so is a root the walk could not list.
std::optional<BundleRef> root_bundle(const fs::path& root, std::string_view id) {
  constexpr std::string_view kReplacementMark = "\xEF\xBF\xBD";  // U+FFFD
  if (id.empty() || id.starts_with('.') || id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
      id.find(kReplacementMark) != std::string_view::npos || !util::is_valid_utf8(id))
    return std::nullopt;
  std::string path = root.native() + '/' + std::string(id);
  if (!is_kind(path, S_IFDIR) || !is_kind(path + "/button.yml", S_IFREG) || ::access(root.c_str(), R_OK) != 0)
    return std::nullopt;
  return BundleRef{std::string(id), "", fs::path(std::move(path))};
}

}  // namespace

std::optional<LoadedButton> find_button(std::string_view id) {
  const fs::path root = buttons_dir();
  if (std::optional<BundleRef> at_root = root_bundle(root, id)) return load_bundle_at(*at_root);
  std::optional<BundleRef> found;
  auto on_bundle = [&](BundleRef bundle) {
    if (bundle.refused || bundle.name != id) return false;
    found = std::move(bundle);
    return true;
  };
  auto on_folder = [](const fs::path&) {};
  traverse_from(root, root, 0, on_folder, on_bundle);
  if (!found) return std::nullopt;
  return load_bundle_at(*found);
}

std::optional<LoadedButton> load_bundle_at(const BundleRef& bundle) {
  Listing loaded;
  load_bundle(bundle, loaded);
  if (loaded.buttons.empty()) return std::nullopt;
  return std::move(loaded.buttons.front());
}

Listing scan(const fs::path& root) {
  Listing out;
  std::vector<BundleRef> bundles;
  walk(root, root, 0, bundles, out.folders);

  std::unordered_map<std::string_view, std::vector<std::string>> paths_by_name;
  for (const BundleRef& bundle : bundles)
    if (!bundle.refused) paths_by_name[bundle.name].push_back(path_text(bundle.path));

  std::unordered_set<std::string_view> taken;
  out.buttons.reserve(bundles.size());  // a record is large: growing the list would move them all
  for (const BundleRef& bundle : bundles) {
    if (bundle.refused) {
      out.broken.push_back(broken_entry(bundle, kUnreadable, *bundle.refused));
      continue;
    }
    if (!taken.insert(bundle.name).second) {
      const std::vector<std::string>& paths = paths_by_name[bundle.name];
      std::string joined;
      for (const std::string& path : paths) {
        if (!joined.empty()) joined += ", ";
        joined += path;
      }
      out.broken.push_back(broken_entry(bundle, kDuplicateId,
                                        "duplicate id \"" + bundle.name + "\": " + std::to_string(paths.size()) +
                                            " bundles share this directory name: " + joined));
      continue;
    }
    load_bundle(bundle, out);
  }
  return out;
}

// --- Order files and display order ------------------------------------------------------------

OrderMap load_orders() {
  OrderMap orders;
  std::optional<std::vector<Entry>> entries = list_dir(order_dir().native());
  if (!entries) return orders;
  for (const Entry& entry : *entries) {
    constexpr std::string_view kSuffix = ".json";
    if (entry.name.size() <= 4 || !entry.name.ends_with(kSuffix)) continue;
    std::string_view stem = std::string_view(entry.name).substr(0, entry.name.size() - kSuffix.size());
    std::string key = stem == "_root" ? std::string() : replace_all(stem, "__", "/");
    util::Result<std::string> text = util::read_text_file(entry.path, kMaxDefinitionBytes);
    if (!text) continue;
    if (std::optional<std::vector<std::string>> ids = parse_order(*text)) orders[std::move(key)] = std::move(*ids);
  }
  return orders;
}

Listing load_all_with_problems() {
  Listing listing = scan(buttons_dir());
  sort_for_display(listing.buttons, load_orders());
  std::stable_sort(listing.folders.begin(), listing.folders.end(),
                   [](const FolderInfo& a, const FolderInfo& b) { return a.path < b.path; });
  return listing;
}

Library load_all() {
  Listing listing = load_all_with_problems();
  return Library{std::move(listing.buttons), std::move(listing.folders)};
}

std::vector<LoadedButton> load_buttons_from(const fs::path& root) { return scan(root).buttons; }

}  // namespace store
