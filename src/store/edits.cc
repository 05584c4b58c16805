#include "store/edits.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/path_lock.h"
#include "util/text.h"
#include "util/time.h"
#include "yaml/emit.h"
#include "yaml/resolve.h"
#include "yaml/value.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using util::Error;

// Library files are created with 0666 less the process's file-creation mask.
constexpr mode_t kFileMode = 0666;

constexpr std::string_view kUnknownKeyComment =
    "  # unknown key \u2014 Knobulator does not interpret it and preserves it as-is";

// The plain form of a folder text: every backslash made "/", nothing else changed. None for a
// text holding a NUL, where the system would end the path and so act on another folder.
std::optional<std::string> plain_folder(std::string_view folder) {
  if (util::has_nul(folder)) return std::nullopt;
  std::string plain(folder);
  std::replace(plain.begin(), plain.end(), '\\', '/');
  return plain;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// "." or "..": an id that names the folder it is given, or the one above, rather than a bundle
// in it (the folder itself may be a bundle).
bool names_a_folder_itself(std::string_view id) { return id == "." || id == ".."; }

// An id that names exactly one directory below its folder: not empty, not ".", no separator,
// no "..", no NUL.
bool is_plain_name(std::string_view id) {
  return !id.empty() && !names_a_folder_itself(id) && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find("..") == std::string_view::npos && !util::has_nul(id);
}

// True when `path` stays inside `base`: it begins with `base` (component by component) and has
// no ".." component, and where its symbolic links lead (dangling ones included) lies inside
// where `base`'s lead. So a link inside the library cannot carry an edit outside it.
bool stays_inside(const fs::path& path, const fs::path& base) {
  if (util::has_nul(path.native())) return false;
  for (const fs::path& part : path)
    if (part == "..") return false;
  return util::lexically_within(path, base) && util::resolves_within(path, base);
}

bool in_library(const fs::path& path) { return stays_inside(path, buttons_dir()); }

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links
}

bool directory_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // follows links
}

// Anything at all at `path`, a dangling link included.
bool exists_any(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path folder_dir(std::string_view strict_folder) {
  fs::path dir = buttons_dir();
  if (!strict_folder.empty()) dir /= std::string(strict_folder);
  return dir;
}

util::Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error{util::fs_error_text(ec)};
  return {};
}

// The place that `path` leads to, links resolved; `path` itself when that cannot be worked out.
fs::path real_path(const fs::path& path) {
  util::Result<fs::path> real = util::resolve_links(path);
  return real ? *real : path;
}

// One library file (button.yml, folder.yml, an order file) from the read to the write of an edit.
// Its lock is held meanwhile, so two edits of the file never interleave: the second reads what
// the first wrote. It is replaced whole through a temporary file beside it, keeping its mode. A
// link in its place is followed: the file it leads to is the one locked and replaced, whichever
// way it was reached.
class LibraryFile {
 public:
  explicit LibraryFile(const fs::path& path) : path_(real_path(path)), lock_(path_) {}

  bool is_regular() const { return regular_file_at(path_); }
  util::Result<std::string> read() const { return util::read_text_file(path_, kMaxDefinitionBytes); }
  util::Status write(std::string_view content) const {
    return util::write_file_atomic(path_, content, {.mode = kFileMode});
  }

 private:
  fs::path path_;
  util::PathLock lock_;
};

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ", without a fraction.
std::string now_stamp() { return util::format_utc(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%SZ"); }

// The writer answers an empty text only when it failed (a document always has content).
util::Result<std::string> emit_yaml(const yaml::Value& value) {
  std::string text = yaml::emit(value);
  if (text.empty()) return Error{"failed to write YAML"};
  return text;
}

// --- folder.yml as a mapping ------------------------------------------------------------------

yaml::Mapping read_mapping(const LibraryFile& file) {
  util::Result<std::string> text = file.read();
  if (!text) return {};
  util::Result<yaml::Value> doc = yaml::parse_value(*text);
  if (!doc || !doc->is_mapping()) return {};
  return doc->as_mapping();
}

yaml::Mapping::iterator find_key(yaml::Mapping& mapping, std::string_view key) {
  return std::find_if(mapping.begin(), mapping.end(), [&](const std::pair<yaml::Value, yaml::Value>& entry) {
    return entry.first.is_string() && entry.first.as_string() == key;
  });
}

// An existing key keeps its place; a new one goes last.
void set_key(yaml::Mapping& mapping, std::string_view key, yaml::Value value) {
  auto it = find_key(mapping, key);
  if (it != mapping.end()) {
    it->second = std::move(value);
  } else {
    mapping.emplace_back(yaml::Value(std::string(key)), std::move(value));
  }
}

// The last entry takes the removed one's place; the others keep their order.
void remove_key(yaml::Mapping& mapping, std::string_view key) {
  auto it = find_key(mapping, key);
  if (it == mapping.end()) return;
  if (it != mapping.end() - 1) *it = std::move(mapping.back());
  mapping.pop_back();
}

}  // namespace

bool is_bundle(const fs::path& dir) {
  if (!in_library(dir) || !regular_file_at(dir / "button.yml")) return false;
  util::Result<fs::path> real = util::resolve_links(dir);
  util::Result<fs::path> real_root = util::resolve_links(buttons_dir());
  return real && real_root && *real != *real_root;
}

// --- Folder check -----------------------------------------------------------------------------

util::Result<std::string> check_folder(std::string_view folder) {
  std::optional<std::string> plain = plain_folder(folder);
  if (!plain) return Error{"invalid folder"};
  std::string text = std::move(*plain);
  size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  text = text.substr(first, text.find_last_not_of('/') - first + 1);
  std::vector<std::string_view> pieces = split(text, '/');
  for (std::string_view piece : pieces)
    if (piece.empty() || piece.front() == '.') return Error{"invalid folder"};
  if (pieces.size() > kMaxFolderDepth) return Error{"folder too deep (max 8)"};
  return text;
}

// --- Buttons ----------------------------------------------------------------------------------

namespace {

// Whether a write of button.yml gives a record without `created_at` one (a save does, a tag
// does not).
enum class CreatedStamp { kFillIn, kLeave };

// Writes the record to its (locked) button.yml: tags in normal form, `updated_at` now.
util::Status write_button(const LibraryFile& file, model::ButtonDef& def, CreatedStamp created) {
  def.tags = model::ButtonDef::normalize_tags(def.tags);
  def.updated_at = now_stamp();
  if (created == CreatedStamp::kFillIn && !def.created_at) def.created_at = def.updated_at;
  util::Result<std::string> text = to_yaml_text(def);
  if (!text) return Error{text.error()};
  return file.write(*text);
}

// update_button() once the id has been checked.
util::Result<bool> update_bundle(std::string_view folder, std::string_view id, CreatedStamp created,
                                 const ButtonChange& change) {
  std::optional<std::string> plain = plain_folder(folder);
  if (!plain) return Error{"invalid folder"};
  const fs::path dir = bundle_dir(*plain, id);
  if (!is_bundle(dir) || !in_library(dir / "button.yml")) return Error{"unknown button"};

  LibraryFile file(dir / "button.yml");
  util::Result<std::string> text = file.read();
  if (!text) return Error{text.error()};
  util::Result<model::ButtonDef> def = model::ButtonDef::from_yaml(*text);
  if (!def) return Error{def.error()};
  def->id = std::string(id);
  util::Result<bool> changed = change(*def);
  if (!changed || !*changed) return changed;
  if (util::Status written = write_button(file, *def, created); !written) return Error{written.error()};
  return true;
}

}  // namespace

util::Status save_button(std::string_view folder, model::ButtonDef def) {
  std::optional<std::string> plain = plain_folder(folder);
  if (!plain || plain->starts_with('/')) return Error{"invalid folder"};
  for (std::string_view piece : split(*plain, '/'))
    if (piece == "..") return Error{"invalid folder"};
  if (!is_plain_name(def.id)) return Error{"invalid id"};

  const fs::path dir = bundle_dir(*plain, def.id);
  if (!in_library(dir / "button.yml")) return Error{"invalid folder"};
  if (util::Status made = make_dirs(dir); !made) return made;
  return write_button(LibraryFile(dir / "button.yml"), def, CreatedStamp::kFillIn);
}

util::Result<bool> update_button(std::string_view folder, std::string_view id, const ButtonChange& change) {
  if (!is_plain_name(id)) return Error{"invalid id"};
  return update_bundle(folder, id, CreatedStamp::kFillIn, change);
}

util::Result<std::string> to_yaml_text(const model::ButtonDef& def) {
  std::string yaml = def.to_yaml();
  if (yaml.empty()) return Error{"failed to write YAML"};
  const std::vector<std::string> unknown = def.unknown_key_names();
  if (unknown.empty()) return yaml;

  std::string out;
  out.reserve(yaml.size() + unknown.size() * kUnknownKeyComment.size());
  std::string_view rest = yaml;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    out.append(line);
    if (!line.empty() && std::string_view(" \t#-").find(line.front()) == std::string_view::npos) {
      for (const std::string& key : unknown) {
        auto opens = [&](std::string_view quote) {
          std::string head = std::string(quote) + key + std::string(quote) + ":";
          return line.starts_with(head);
        };
        if (opens("") || opens("\"") || opens("'")) {
          out.append(kUnknownKeyComment);
          break;
        }
      }
    }
    out += '\n';
  }
  return out;
}

util::Result<bool> tag_button(std::string_view folder, std::string_view id, std::string_view tag) {
  if (!is_plain_name(id)) return Error{"invalid id"};
  std::vector<std::string> normal = model::ButtonDef::normalize_tags({std::string(tag)});
  if (normal.empty()) return Error{"invalid tag"};
  const std::string& wanted = normal.front();
  return update_bundle(folder, id, CreatedStamp::kLeave, [&](model::ButtonDef& def) -> util::Result<bool> {
    if (std::find(def.tags.begin(), def.tags.end(), wanted) != def.tags.end()) return false;
    def.tags.push_back(wanted);
    return true;
  });
}

util::Status move_button(std::string_view source_folder, std::string_view id, std::string_view target_folder,
                         std::optional<uint64_t> position) {
  if (!is_plain_name(id)) return Error{"invalid id"};
  util::Result<std::string> target = check_folder(target_folder);
  if (!target) return Error{target.error()};
  std::optional<std::string> plain_source = plain_folder(source_folder);
  if (!plain_source) return Error{"invalid path"};
  const std::string& source = *plain_source;
  const fs::path from = bundle_dir(source, id);
  // A move within one folder only reorders, so it looks for no bundle.
  if (source == *target ? !in_library(from) : !is_bundle(from)) return Error{"invalid path"};
  const fs::path target_dir = folder_dir(*target);
  const fs::path to = target_dir / std::string(id);
  if (!in_library(target_dir)) return Error{"invalid folder"};

  if (util::Status made = make_dirs(target_dir); !made) return made;
  if (source != *target) {
    if (exists_any(to)) return Error{"target already exists"};
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error{util::fs_error_text(ec)};
  }
  return reorder_after_move(source, *target, id, position);
}

util::Status reorder_after_move(std::string_view source_folder, std::string_view target_folder, std::string_view id,
                                std::optional<uint64_t> position) {
  if (util::Status placed = place_in_order(target_folder, OrderChange{std::string(id), position}); !placed)
    return placed;
  if (source_folder != target_folder) return place_in_order(source_folder, std::nullopt);
  return {};
}

std::vector<std::pair<std::string, std::string>> folder_button_ids(std::string_view folder) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (LoadedButton& button : load_all().buttons)
    if (button.folder == folder) pairs.emplace_back(std::move(button.def.id), std::move(button.def.title));
  return pairs;
}

util::Status place_in_order(std::string_view folder, const std::optional<OrderChange>& change) {
  if (util::has_nul(folder)) return Error{"invalid folder"};
  if (util::Status made = make_dirs(order_dir()); !made) return made;
  // From the listing to the write, so that concurrent reorderings of one folder all take effect.
  const LibraryFile file(order_dir() / (order_key(folder) + ".json"));

  // The listing is already in the folder's display order: the ids of its order file by their
  // first position, then the others by title.
  std::vector<std::string> ids;
  for (auto& [id, title] : folder_button_ids(folder)) ids.push_back(std::move(id));

  if (change) {
    const auto& [id, position] = *change;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (position && *position <= ids.size()) {
      ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(*position), id);
    } else {
      ids.push_back(id);
    }
  }

  return file.write(util::to_compact(util::Json(ids)));
}

util::Status delete_button(std::string_view folder, std::string_view id) {
  if (!is_plain_name(id)) return Error{"invalid id"};
  std::optional<std::string> plain = plain_folder(folder);
  if (!plain) return Error{"invalid path"};
  const fs::path dir = bundle_dir(*plain, id);
  if (!is_bundle(dir)) return Error{"invalid path"};
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return Error{util::fs_error_text(ec)};
  return {};
}

// --- Folders ----------------------------------------------------------------------------------

util::Status create_folder(std::string_view folder) {
  util::Result<std::string> strict = check_folder(folder);
  if (!strict) return Error{strict.error()};
  if (strict->empty()) return Error{"invalid folder"};
  const fs::path dir = folder_dir(*strict);
  if (!in_library(dir / "folder.yml")) return Error{"invalid folder"};
  if (util::Status made = make_dirs(dir); !made) return made;
  const LibraryFile file(dir / "folder.yml");
  if (file.is_regular()) return {};
  return file.write("icon: folder\n");
}

util::Status delete_folder(std::string_view folder) {
  util::Result<std::string> strict = check_folder(folder);
  if (!strict) return Error{strict.error()};
  if (strict->empty()) return Error{"cannot delete root"};
  const fs::path dir = folder_dir(*strict);
  if (!in_library(dir)) return Error{"invalid path"};

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename() != "folder.yml") return Error{"folder isn't empty"};
  if (ec) return Error{util::fs_error_text(ec)};

  fs::remove_all(dir, ec);
  if (ec) return Error{util::fs_error_text(ec)};
  return {};
}

util::Status rename_folder(std::string_view folder, std::string_view new_name) {
  util::Result<std::string> strict = check_folder(folder);
  if (!strict) return Error{strict.error()};
  if (strict->empty()) return Error{"cannot rename root"};
  if (new_name.empty() || new_name.find_first_of("/\\") != std::string_view::npos || new_name.front() == '.' ||
      util::has_nul(new_name))
    return Error{"invalid name"};

  const fs::path dir = folder_dir(*strict);
  const fs::path target = dir.parent_path() / std::string(new_name);
  if (!in_library(dir) || !in_library(target)) return Error{"invalid folder"};
  if (exists_any(target)) return Error{"target already exists"};
  std::error_code ec;
  fs::rename(dir, target, ec);
  if (ec) return Error{util::fs_error_text(ec)};
  return {};
}

util::Status set_folder_attrs(std::string_view folder, std::optional<std::string_view> icon,
                              std::optional<int64_t> order) {
  util::Result<std::string> strict = check_folder(folder);
  if (!strict) return Error{strict.error()};
  if (strict->empty()) return Error{"cannot style root"};
  const fs::path dir = folder_dir(*strict);
  if (!in_library(dir / "folder.yml") || !directory_at(dir)) return Error{"unknown folder"};

  // A missing or unusable folder.yml is replaced by one holding only these attributes.
  const LibraryFile file(dir / "folder.yml");
  yaml::Mapping mapping = read_mapping(file);
  std::string_view trimmed_icon = icon ? util::trim(*icon) : std::string_view();
  if (!trimmed_icon.empty()) {
    set_key(mapping, "icon", yaml::Value(std::string(trimmed_icon)));
  } else {
    remove_key(mapping, "icon");
  }
  if (order) {
    set_key(mapping, "order", yaml::Value(*order));
  } else {
    remove_key(mapping, "order");
  }

  util::Result<std::string> text = emit_yaml(yaml::Value(std::move(mapping)));
  if (!text) return Error{text.error()};
  return file.write(*text);
}

// --- Files ------------------------------------------------------------------------------------

namespace {

// Where put_resource stores a file of `size` bytes, once the name, the size and the bundle pass.
util::Result<fs::path> resource_target(std::string_view folder, std::string_view id, std::string_view file_name,
                                       uint64_t size) {
  if (file_name.empty() || file_name.find_first_of("/\\") != std::string_view::npos ||
      file_name.find("..") != std::string_view::npos || util::has_nul(file_name))
    return Error{"invalid file"};
  if (size > kMaxResourceBytes) return Error{std::string(kResourceTooLarge)};
  std::optional<std::string> plain = plain_folder(folder);
  if (!plain) return Error{"invalid folder"};
  if (util::has_nul(id)) return Error{"invalid id"};
  const fs::path dir = bundle_dir(*plain, id);
  if (names_a_folder_itself(id) || !is_bundle(dir)) return Error{"unknown button"};
  const fs::path file = dir / std::string(file_name);
  if (!in_library(file)) return Error{"invalid file"};  // a link leading out of the library
  return file;
}

// The staging folder (made) and the file name of an upload of `size` bytes.
struct StagingTarget {
  fs::path dir;
  std::string name;
};

util::Result<StagingTarget> staging_target(std::string_view button_id, std::string_view param_name,
                                           std::string_view file_name, uint64_t size) {
  if (size > kMaxStagedBytes) return Error{std::string(kStagedTooLarge)};
  std::optional<std::string> button = upload_name(button_id);
  if (!button) return Error{"invalid button"};
  const std::string param = upload_name(param_name).value_or("param");
  const std::string name = upload_name(file_name).value_or("upload.bin");

  const fs::path program = knobulate_dir();
  const fs::path staging = program / "param-files";
  const fs::path dir = staging / *button / param;
  if (!stays_inside(dir, staging) || !stays_inside(dir, program)) return Error{"invalid path"};
  if (util::Status made = make_dirs(dir); !made) return Error{made.error()};
  return StagingTarget{dir, name};
}

// Names `file` with the first free name of the target: the name itself, then "{stem}-{n}{ext}".
util::Result<std::string> link_staged(const StagingTarget& target, util::PendingFile& file) {
  const fs::path as_path(target.name);
  std::string stem = as_path.stem().string();
  if (stem.empty() || !util::is_valid_utf8(stem)) stem = "file";
  std::string ext = as_path.extension().string();
  if (!util::is_valid_utf8(ext)) ext.clear();

  fs::path candidate = target.dir / target.name;
  for (unsigned n = 1;; ++n) {
    util::Result<bool> linked = file.link_new(candidate);
    if (!linked) return Error{linked.error()};
    if (*linked) return candidate.string();
    if (n == 1000) return Error{"too many staged files"};
    candidate = target.dir / (stem + "-" + std::to_string(n) + ext);
  }
}

// `bytes` in a pending file of `dir`.
util::Result<util::PendingFile> pending_with(const fs::path& dir, std::string_view bytes) {
  util::Result<util::PendingFile> file = util::PendingFile::create(dir, kFileMode);
  if (!file) return file;
  if (util::Status written = file->write(bytes); !written) return Error{written.error()};
  return file;
}

}  // namespace

util::Status put_resource(std::string_view folder, std::string_view id, std::string_view file_name,
                          std::string_view bytes) {
  util::Result<fs::path> target = resource_target(folder, id, file_name, bytes.size());
  if (!target) return Error{target.error()};
  util::Result<util::PendingFile> file = pending_with(target->parent_path(), bytes);
  if (!file) return Error{file.error()};
  return file->replace(*target);
}

util::Status put_resource(std::string_view folder, std::string_view id, std::string_view file_name,
                          util::PendingFile& file) {
  util::Result<fs::path> target = resource_target(folder, id, file_name, file.size());
  if (!target) return Error{target.error()};
  return file.replace(*target);
}

util::Result<std::string> stage_param_file(std::string_view button_id, std::string_view param_name,
                                           std::string_view file_name, std::string_view bytes) {
  util::Result<StagingTarget> target = staging_target(button_id, param_name, file_name, bytes.size());
  if (!target) return Error{target.error()};
  util::Result<util::PendingFile> file = pending_with(target->dir, bytes);
  if (!file) return Error{file.error()};
  return link_staged(*target, *file);
}

util::Result<std::string> stage_param_file(std::string_view button_id, std::string_view param_name,
                                           std::string_view file_name, util::PendingFile& file) {
  util::Result<StagingTarget> target = staging_target(button_id, param_name, file_name, file.size());
  if (!target) return Error{target.error()};
  return link_staged(*target, file);
}

std::optional<std::string> upload_name(std::string_view given) {
  size_t cut = given.find_last_of("/\\");
  if (cut != std::string_view::npos) given.remove_prefix(cut + 1);
  given = util::trim(given);
  if (given.empty() || given == "." || given.find("..") != std::string_view::npos || util::has_nul(given))
    return std::nullopt;
  return std::string(given);
}

util::Result<util::PendingFile> pending_upload() {
  const fs::path program = knobulate_dir();
  if (util::Status made = make_dirs(program); !made) return Error{made.error()};
  return util::PendingFile::create(program, kFileMode);
}

}  // namespace store
