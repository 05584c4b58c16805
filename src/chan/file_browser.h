// The phone's file browser over one folder tree of the desktop, the files root (files_root.h).
//
// A phone path names a place below the root: its parts are separated by "/", leading "/", empty
// and "." parts are ignored (so "", "/" and "." name the root) and a ".." part is refused;
// nothing else is special. Every method resolves the path (fp_resolve), then tests that it stays
// inside the root also through symbolic links (fp_guard), and only then touches it:
//
//   file_probe                  {"ok": true, "root"}
//   file_list   path            {"entries": [entry], "path"}    files and links first, then folders
//   file_stat   path            {"entry"}
//   file_read   path offset len a chunk (util::read_rpc_chunk): at most 131,072 bytes, base64
//   file_write  path data append {"ok": true, "size"}           data in base64
//   file_mkdir  path            {"ok": true}                    one level, mode 0777 less the umask
//   file_rename from to         {"ok": true}
//   file_delete path            {"ok": true}                    folders with everything in them
//
// An entry is {"is_dir", "is_symlink", "mtime", "name", "perm", "size"} of the path itself (a
// final link is not followed). Reads and writes act only on regular files; a link inside the root
// that leads out of it is listed but never read or written through, while deleting or renaming a
// link acts on the link itself. Errors are one text each: the system's description after the
// path ("{path}: {error}"), or the fixed texts of the functions below.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace chan {

// How fp_guard treats a path whose last part is a symbolic link.
enum class FinalLink {
  kFollow,  // the link's target must lie inside the root, dangling or not (reads, writes)
  kItself,  // only the folder holding the link matters (delete, rename)
};

// The root joined with the path's parts; "path escapes root" for a ".." part, or the root's
// error.
util::Result<std::filesystem::path> fp_resolve(std::string_view phone_path);

// Succeeds for the root itself, and for a path whose folder resolves inside the canonical root
// ("path escapes root" otherwise; parts that do not exist yet count as written) and, with
// kFollow, whose own resolution, links included, stays inside it ("path escapes root: {path}"
// otherwise). "root {error}" when the root cannot be resolved, "resolve {folder}: {error}" when
// a part of the folder cannot be examined.
util::Status fp_guard(const std::filesystem::path& path, FinalLink final_link = FinalLink::kFollow);

// The entry object of the path itself.
util::Result<util::Json> fp_meta(const std::filesystem::path& path);

// Removes the path: a folder with everything in it (links removed, never entered), anything else
// as a file. Stops at the first failure. "refusing to delete root" for `root` itself.
util::Status fp_delete_recursive(const std::filesystem::path& path, const std::filesystem::path& root);

namespace methods {

util::Result<util::Json> file_probe(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_list(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_stat(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_read(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_write(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_mkdir(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_rename(const std::string& dev_id, const util::Json& params);
util::Result<util::Json> file_delete(const std::string& dev_id, const util::Json& params);

}  // namespace methods
}  // namespace chan
