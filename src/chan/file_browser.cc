/*
 * Serves the phone's file requests within one folder tree. A method turns the phone's text into a
 * path with fp_resolve, which works on the text alone, then has fp_guard check against the disk
 * where links lead, and only then makes the system call. That order matters, since the later steps
 * take the path as already checked. Methods that act on a link's target guard with kFollow, those
 * that act on the directory entry with kItself. No state is kept between calls: the root is looked
 * up again each time, and failures travel back as error texts.
 */
#include "chan/file_browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "chan/files_root.h"
#include "chan/regular_file.h"
#include "chan/rpc_params.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/os_error.h"
#include "util/rpc_chunk.h"
#include "util/text.h"

namespace chan {
namespace {

namespace fs = std::filesystem;
using util::Json;

// "{path}: {the system's text for errno}".
util::Error path_error(const fs::path& path) { return util::Error{path.string() + ": " + util::last_os_error_text()}; }
// For std::filesystem calls, which report through an error_code; the overload above reads errno
// and so must run before another call can change it.
util::Error path_error(const fs::path& path, const std::error_code& ec) {
  return util::Error{path.string() + ": " + util::fs_error_text(ec)};
}

// Equal component by component (empty components, as after a trailing "/", ignored).
bool same_path(const fs::path& a, const fs::path& b) {
  // Each must lie within the other, which only equal paths do: "/r/x" is within "/r", but "/r" is
  // not within "/r/x".
  return util::lexically_within(a, b) && util::lexically_within(b, a);
}

// The canonical form of the path, or the path itself when it cannot be resolved.
fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Expects the result of lstat, because stat follows links and S_ISLNK would then never hold. Times
// before 1970 become 0 instead of wrapping to huge unsigned numbers. The mask drops the file type
// bits: mode 0100644 gives perm 0644, sent as decimal 420.
Json entry_json(const fs::path& path, const struct stat& st) {
  const int64_t mtime = st.st_mtim.tv_sec;
  return {{"is_dir", S_ISDIR(st.st_mode)},
          {"is_symlink", S_ISLNK(st.st_mode)},
          {"mtime", mtime > 0 ? static_cast<uint64_t>(mtime) : 0},
          {"name", util::lossy_utf8(path.filename().string())},
          {"perm", static_cast<uint64_t>(st.st_mode & 07777)},
          {"size", static_cast<uint64_t>(st.st_size)}};
}

// The phone path of parameter `key`, resolved and guarded.
util::Result<fs::path> guarded_param(const Json& params, std::string_view key, FinalLink final_link) {
  util::Result<fs::path> path = fp_resolve(text_param(params, key));
  if (!path) return path;
  if (util::Status guard = fp_guard(*path, final_link); !guard) return util::Error{guard.error()};
  return path;
}

// Why a text is not strict standard base64.
std::string base64_problem(std::string_view text) {
  // Meant for text that base64_decode has already refused, so the last answer is reached by
  // elimination. "YQ=" is reported for its length of 3, while "ab=c" passes both the length and
  // the alphabet test and is reported as invalid padding.
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size()) + " (not a multiple of 4)";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet)
      return "invalid byte " + std::to_string(static_cast<unsigned char>(c)) + " at offset " + std::to_string(i);
  }
  return "invalid padding";
}

// write may take only part of the bytes, so the view shrinks by what was accepted until it is
// empty. After an error, the bytes written earlier stay in the file.
util::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::Error{"write: " + util::last_os_error_text()};
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

util::Result<fs::path> fp_resolve(std::string_view phone_path) {
  util::Result<fs::path> root = files_root();
  if (!root) return root;
  fs::path path = *root;
  // For "/docs//./a.txt" the scan starts at 1 and adds "docs" and "a.txt", skipping the empty and
  // "." parts. For "docs/" start ends at 5, the size, and the loop stops.
  size_t start = phone_path.find_first_not_of('/');
  while (start != std::string_view::npos && start < phone_path.size()) {
    size_t end = phone_path.find('/', start);
    if (end == std::string_view::npos) end = phone_path.size();
    std::string_view part = phone_path.substr(start, end - start);
    if (part == "..") return util::Error{"path escapes root"};
    // A part never contains "/", having been cut at each one. This matters because appending an
    // absolute path with /= would replace the root instead of extending it.
    if (!part.empty() && part != ".") path /= std::string(part);
    start = end + 1;
  }
  return path;
}

util::Status fp_guard(const fs::path& path, FinalLink final_link) {
  util::Result<fs::path> root = files_root();
  if (!root) return util::Error{root.error()};
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(*root, ec);
  if (ec) return util::Error{"root " + util::fs_error_text(ec)};
  // The root needs its own case: the test below looks at the parent folder, and the root's parent
  // lies outside the root. Both spellings are accepted because fp_resolve builds on the root as
  // configured, which may itself contain links.
  if (same_path(path, *root) || same_path(path, canonical_root)) return {};

  // A folder that does not exist yet is taken as written below what does, so that the operation
  // itself reports it missing.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : *root;
  util::Result<fs::path> real_parent = util::resolve_links(parent);
  if (!real_parent) return util::Error{"resolve " + parent.string() + ": " + real_parent.error()};
  // Both sides have their links resolved here. Comparing with the unresolved root would refuse
  // valid paths whenever the root is reached through a link.
  if (!util::lexically_within(*real_parent, canonical_root)) return util::Error{"path escapes root"};
  // Deleting or renaming changes an entry in the parent folder, which has just been checked, so
  // where a final link points does not matter.
  if (final_link == FinalLink::kItself) return {};

  // Where an open or create through the path lands: a dangling link is resolved too, so a write
  // never creates a file outside the root through one.
  util::Result<fs::path> target = util::resolve_links(path);
  if (target && !util::lexically_within(*target, canonical_root))
    return util::Error{"path escapes root: " + path.string()};
  return {};
}

util::Result<Json> fp_meta(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path_error(path);
  return entry_json(path, st);
}

// Works depth first, because rmdir refuses a folder that still has entries. lstat reports a link
// to a folder as a link, so it is unlinked and its target left alone. What was removed before a
// failure stays removed. The root test compares the paths as written, so a caller whose path may
// reach the root through links has to check that first.
util::Status fp_delete_recursive(const fs::path& path, const fs::path& root) {
  if (same_path(path, root)) return util::Error{"refusing to delete root"};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path_error(path);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return path_error(path);
    return {};
  }
  std::error_code ec;
  fs::directory_iterator entries(path, ec);
  if (ec) return path_error(path, ec);
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (util::Status removed = fp_delete_recursive(entries->path(), root); !removed) return removed;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only this test tells an error from a complete pass.
  if (ec) return util::Error{util::fs_error_text(ec)};
  if (::rmdir(path.c_str()) != 0) return path_error(path);
  return {};
}

namespace methods {

util::Result<Json> file_probe(const std::string&, const Json&) {
  util::Result<fs::path> root = files_root();
  if (!root) return util::Error{root.error()};
  return Json{{"ok", true}, {"root", canonical_or_self(*root).string()}};
}

util::Result<Json> file_list(const std::string&, const Json& params) {
  util::Result<fs::path> path = guarded_param(params, "path", FinalLink::kFollow);
  if (!path) return util::Error{path.error()};
  struct stat st {};
  // stat follows a final link, so a link to a folder inside the root can be listed, while fp_meta
  // describes each entry without following it.
  if (::stat(path->c_str(), &st) != 0) return path_error(*path);
  if (!S_ISDIR(st.st_mode)) return util::Error{path->string() + ": not a directory"};

  std::vector<Json> entries;
  std::error_code ec;
  fs::directory_iterator it(*path, ec);
  if (ec) return util::Error{util::fs_error_text(ec)};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    util::Result<Json> entry = fp_meta(it->path());
    // One entry that cannot be examined, for instance because it vanished during the scan, fails
    // the whole listing.
    if (!entry) return entry;
    entries.push_back(std::move(*entry));
  }
  if (ec) return util::Error{util::fs_error_text(ec)};
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const bool a_dir = a["is_dir"].get<bool>(), b_dir = b["is_dir"].get<bool>();
    // When just one of the two is a folder, a comes first exactly if b is the folder. A folder "a"
    // with files "b" and "c" is listed as b, c, a. Names compare by byte, so "Z" precedes "a", and
    // a link to a folder sorts among the files.
    if (a_dir != b_dir) return b_dir;
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return Json{{"entries", std::move(entries)}, {"path", path->string()}};
}

// The guard follows the link although fp_meta does not, so a link leading out of the root is
// refused here even though file_list shows it.
util::Result<Json> file_stat(const std::string&, const Json& params) {
  util::Result<fs::path> path = guarded_param(params, "path", FinalLink::kFollow);
  if (!path) return util::Error{path.error()};
  util::Result<Json> entry = fp_meta(*path);
  if (!entry) return entry;
  return Json{{"entry", std::move(*entry)}};
}

util::Result<Json> file_read(const std::string&, const Json& params) {
  util::Result<fs::path> path = guarded_param(params, "path", FinalLink::kFollow);
  if (!path) return util::Error{path.error()};
  util::Result<int> fd = open_regular_file(*path, O_RDONLY);
  if (!fd) return util::Error{fd.error()};
  return util::read_rpc_chunk(*fd, count_param(params, "offset").value_or(0), count_param(params, "len"), std::nullopt);
}

util::Result<Json> file_write(const std::string&, const Json& params) {
  util::Result<fs::path> path = guarded_param(params, "path", FinalLink::kFollow);
  if (!path) return util::Error{path.error()};
  const std::string data = text_param(params, "data");
  std::optional<std::string> bytes = util::base64_decode(data);
  // Decoding comes before the open, so bad data neither creates nor empties a file.
  if (!bytes) return util::Error{"bad data: " + base64_problem(data)};

  const bool append = true_param(params, "append");
  util::Result<int> fd = open_regular_file(*path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), 0666);
  if (!fd) return util::Error{fd.error()};
  // The condition is (append || ftruncate succeeded). Truncating here rather than with O_TRUNC
  // leaves a file untouched when open_regular_file refuses it. If ftruncate fails, path_error
  // reads its errno before another call can change it.
  util::Status written = append || ::ftruncate(*fd, 0) == 0 ? write_all(*fd, *bytes) : path_error(*path);
  if (written) ::fsync(*fd);  // best effort: the bytes are written either way
  ::close(*fd);
  if (!written) return util::Error{written.error()};
  // Counts the bytes of this request, not the file: appending 10 bytes to a file of 100 answers
  // 10.
  return Json{{"ok", true}, {"size", bytes->size()}};
}

util::Result<Json> file_mkdir(const std::string&, const Json& params) {
  util::Result<fs::path> path = guarded_param(params, "path", FinalLink::kFollow);
  if (!path) return util::Error{path.error()};
  // The guard lets a missing parent folder pass, so it is mkdir that reports it, just as it
  // reports a name already taken.
  if (::mkdir(path->c_str(), 0777) != 0) return path_error(*path);
  return Json{{"ok", true}};
}

util::Result<Json> file_rename(const std::string&, const Json& params) {
  util::Result<fs::path> from = fp_resolve(text_param(params, "from"));
  if (!from) return util::Error{from.error()};
  util::Result<fs::path> to = fp_resolve(text_param(params, "to"));
  if (!to) return util::Error{to.error()};
  // A link is renamed itself, and a link at the target is replaced, never followed.
  if (util::Status guard = fp_guard(*from, FinalLink::kItself); !guard) return util::Error{guard.error()};
  if (util::Status guard = fp_guard(*to, FinalLink::kItself); !guard) return util::Error{guard.error()};

  const fs::path target_dir = to->has_parent_path() ? to->parent_path() : *to;
  std::error_code ec;
  // Checked ahead so that the error names the missing folder, which the text for a failed rename
  // would not. An error while looking also counts as missing.
  if (!fs::exists(target_dir, ec)) return util::Error{"target dir missing: " + target_dir.string()};
  // rename replaces an existing file at the target without asking.
  if (::rename(from->c_str(), to->c_str()) != 0) return util::Error{"rename: " + util::last_os_error_text()};
  return Json{{"ok", true}};
}

util::Result<Json> file_delete(const std::string&, const Json& params) {
  util::Result<fs::path> path = fp_resolve(text_param(params, "path"));
  if (!path) return util::Error{path.error()};
  util::Result<fs::path> root = files_root();
  if (!root) return util::Error{root.error()};
  // Compares resolved forms, so a link that leads to the root is refused too. fp_guard accepts the
  // root, and fp_delete_recursive would recognise it only by its written path.
  if (same_path(canonical_or_self(*path), canonical_or_self(*root))) return util::Error{"refusing to delete root"};
  if (util::Status guard = fp_guard(*path, FinalLink::kItself); !guard) return util::Error{guard.error()};
  if (util::Status removed = fp_delete_recursive(*path, *root); !removed) return util::Error{removed.error()};
  return Json{{"ok", true}};
}

}  // namespace methods
}  // namespace chan
