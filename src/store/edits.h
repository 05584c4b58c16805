// Every change to the button library: saving, tagging, moving and deleting buttons; creating,
// renaming, styling and deleting folders; rewriting a folder's order file; storing a resource in
// a bundle; staging an uploaded parameter file. Each operation is a short synchronous sequence of
// file-system calls that returns success or one short, lower-case error text for the user. No
// operation caches, retries, rolls back or logs; the next listing shows the change.
//
// Folder texts come from callers: "/" and "\" both separate levels and "" is the root. The
// strict form (check_folder) serves the folder operations and the move target; the plain form
// (every "\" made "/", nothing else changed) serves saving, tagging, deleting, resources and the
// move source. Whatever the caller sends, an edit stays inside the library: a path that leaves
// the library root, textually (".." components, absolute folders) or through a symbolic link,
// is refused, and so is a folder, name or id holding a NUL (which would cut the path short and
// name another folder).
//
// button.yml, folder.yml and order files are replaced whole through a temporary file beside them
// and keep their mode, so a failed write (a full disk) leaves the old file and a reader never
// sees half of one; a link in a file's place is followed. Each read-modify-write of one of these
// files holds that file's lock (within this process), so concurrent edits of one file all stick.
// New directories are made with their missing parents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/button_def.h"
#include "util/pending_file.h"
#include "util/result.h"

namespace store {

inline constexpr size_t kMaxResourceBytes = 5 * 1024 * 1024;
inline constexpr size_t kMaxStagedBytes = 50 * 1024 * 1024;
inline constexpr std::string_view kResourceTooLarge = "file too large (5 MB cap)";
inline constexpr std::string_view kStagedTooLarge = "file too large (50 MB cap)";

// The folder in strict form: "\" made "/", leading and trailing "/" removed. Refuses empty
// levels and levels beginning with "." ("invalid folder") and more than 8 levels
// ("folder too deep (max 8)"). "" is the root.
util::Result<std::string> check_folder(std::string_view folder);

// True for a bundle folder that an edit may act on: inside the library, textually and once links
// are resolved, below its root (the root is never a bundle), and holding a regular button.yml.
bool is_bundle(const std::filesystem::path& dir);

// Writes the button to {root}/{folder}/{id}/button.yml (creating the bundle directory) with its
// tags in normal form, `updated_at` now and `created_at` kept (or now, when absent). Order files
// and other bundles are not looked at.
util::Status save_button(std::string_view folder, model::ButtonDef def);

// Changes a stored button in one step: reads {root}/{folder}/{id}/button.yml into a record (its
// id the given one), lets `change` edit it and answer whether to write it back, and writes it as
// save_button does, holding the file's lock from the read to the write. Answers what `change`
// answered. Errors: "invalid id", "invalid folder", "unknown button" (no bundle there), the
// read's and the record reader's texts, and the errors of `change`, which leave the file alone.
using ButtonChange = std::function<util::Result<bool>(model::ButtonDef&)>;
util::Result<bool> update_button(std::string_view folder, std::string_view id, const ButtonChange& change);

// The button.yml text: the record's YAML with a comment on the line of each key the program does
// not interpret.
util::Result<std::string> to_yaml_text(const model::ButtonDef& def);

// Adds one tag (brought to normal form) to a bundle's button.yml; false, writing nothing, when
// the button has it already.
util::Result<bool> tag_button(std::string_view folder, std::string_view id, std::string_view tag);

// Moves a bundle (with its history and files) into `target_folder` and places it at `position`
// of that folder's order (at the end when none or past the end); rewrites the source folder's
// order without it. A move within one folder only reorders.
util::Status move_button(std::string_view source_folder, std::string_view id, std::string_view target_folder,
                         std::optional<uint64_t> position);

// The order files after a move: the target folder's with the id placed, then (for a move between
// folders) the source folder's without it.
util::Status reorder_after_move(std::string_view source_folder, std::string_view target_folder, std::string_view id,
                                std::optional<uint64_t> position);

// An id to place and the optional position to place it at.
using OrderChange = std::pair<std::string, std::optional<uint64_t>>;

// Rewrites a folder's order file from its current display order, with `change` applied.
util::Status place_in_order(std::string_view folder, const std::optional<OrderChange>& change);

// The (id, title) pairs of the buttons listed in exactly this folder, in listing order.
std::vector<std::pair<std::string, std::string>> folder_button_ids(std::string_view folder);

// Removes a bundle with everything in it. Its order file is not touched.
util::Status delete_button(std::string_view folder, std::string_view id);

// Creates a folder (and missing parents) and gives it a folder.yml "icon: folder" unless it has
// one. An existing folder is no error.
util::Status create_folder(std::string_view folder);

// Removes a folder that holds nothing but its folder.yml.
util::Status delete_folder(std::string_view folder);

// Renames a folder's last level. Order files keep their old names.
util::Status rename_folder(std::string_view folder, std::string_view new_name);

// Sets (or, when none or blank, removes) the `icon` and `order` keys of a folder's folder.yml;
// other keys stay.
util::Status set_folder_attrs(std::string_view folder, std::optional<std::string_view> icon,
                              std::optional<int64_t> order);

// Stores a file (at most kMaxResourceBytes) in a bundle, replacing one of the same name in one
// step: readers see the old file or the new one, never a mix.
util::Status put_resource(std::string_view folder, std::string_view id, std::string_view file_name,
                          std::string_view bytes);
util::Status put_resource(std::string_view folder, std::string_view id, std::string_view file_name,
                          util::PendingFile& file);

// Stores an upload (at most kMaxStagedBytes) as
// {program folder}/param-files/{button}/{param}/{file}, never replacing a file: "{stem}-{n}{ext}"
// with n from 1 to 999 is tried next. The folders may not lead out of param-files, nor out of the
// program folder, through a link. Returns the stored file's path.
util::Result<std::string> stage_param_file(std::string_view button_id, std::string_view param_name,
                                           std::string_view file_name, std::string_view bytes);
util::Result<std::string> stage_param_file(std::string_view button_id, std::string_view param_name,
                                           std::string_view file_name, util::PendingFile& file);

// The name that an uploaded file's given name comes to: its text after the last "/" or "\",
// trimmed; none when that is empty, "." or holds "..".
std::optional<std::string> upload_name(std::string_view given);

// A new pending file for the bytes of an upload while they arrive, before put_resource or
// stage_param_file names them: unnamed in the program folder (made when missing), so that an
// upload that is refused or broken off leaves nothing behind.
util::Result<util::PendingFile> pending_upload();

}  // namespace store
