// Whole-file reads and writes. Errors carry the system's text ("... (os error n)").
//
// Two ways of writing, chosen per file kind:
//  - write_file_in_place: create or truncate, then write (append-style files, tokens);
//  - overwrite_file_in_place: write over the old bytes, then cut the file to the new length
//    (status.json);
//  - write_file_atomic: write a temporary file next to the target, then rename it over the
//    target, so readers see the old or the new content, never a mix, and a failed write (a full
//    disk) leaves the old file as it was (settings, the library's files, spool files).
// A process killed between the two steps of an atomic write leaves its temporary file behind;
// sweep_temporary_siblings removes those of processes that have ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// The whole file. A file of more than `max_bytes` fails the read with "file too large ({n} bytes;
// the limit is {max_bytes})" before anything is read, so a huge (or sparse) file costs nothing.
// A regular file is read as far as its size when it was opened (bytes appended meanwhile are left
// for the next read); anything else (a pipe, a file under /proc) is read to its end and fails with
// "file too large (more than {max_bytes} bytes)" once it runs longer.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes = kNoSizeLimit);

// read_file for files that must hold UTF-8 text: ill-formed UTF-8 fails the read with
// "stream did not contain valid UTF-8", like any other read error.
Result<std::string> read_text_file(const std::filesystem::path& path, uint64_t max_bytes = kNoSizeLimit);

// `mode` applies when the file is created (secret files pass 0600 so they never exist wider).
Status write_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// The new bytes from the file's start, then the file cut to their length (created with `mode`
// when missing). The file ends as write_file_in_place leaves it, without being emptied first: on
// ext4 a file emptied and written again is flushed to the disk when it is closed, which costs
// milliseconds. For files that need no such care, whose torn state the next start repairs.
Status overwrite_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// How write_file_atomic treats the file and its temporary twin.
struct AtomicWriteOptions {
  mode_t mode = 0644;                       // of the new file, before the umask
  bool create_parents = false;              // make missing parent folders first
  bool sync_required = true;                // a failed fsync fails the write (else it is best effort)
  bool sync = true;                         // false: no fsync at all, for files a crash of the machine may lose anyway
  bool keep_temp_on_write_error = false;    // leave a half-written temporary file for a sweep
  std::string_view fallback_name = "file";  // names the temporary file when the target's name is not UTF-8
};

// Writes all of `content` to the open file `fd`, going on after short and interrupted writes.
Status write_all(int fd, std::string_view content);

// ".{name}.{pid}.{seq}.tmp" beside `path`, seq being a process-wide counter from 0; `fallback_name`
// stands for a name that is empty or not UTF-8.
std::filesystem::path temporary_sibling(const std::filesystem::path& path, std::string_view fallback_name = "file");

// Writes `path` whole or not at all: the content goes to ".{name}.{pid}.{seq}.tmp" beside it
// (seq is a process-wide counter from 0), is synced (unless options.sync is false), and the temporary file is renamed
// over the target. A file that exists already keeps its permission bits as far as options.mode allows them (a file made
// narrower stays so; one wider than options.mode is narrowed to it). When anything fails the target is left as it was
// and the temporary file is removed (unless the options keep it after a failed write).
Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         const AtomicWriteOptions& options = {});

// The process id in a name that temporary_sibling makes (".{name}.{pid}.{seq}.tmp"); none for
// any other name.
std::optional<pid_t> temporary_sibling_owner(std::string_view file_name);

// Removes the temporary files of temporary_sibling's pattern in `dir` (regular files only, links
// never followed) whose process has ended; those of a process still running stay. Returns how
// many were removed.
size_t sweep_temporary_siblings(const std::filesystem::path& dir);

// Test seam: while one lives, the writes of write_all (and so of every write above) let
// `allowed_bytes` more bytes through in all and then fail with ENOSPC, as a disk that fills up.
class SimulatedDiskFull {
 public:
  explicit SimulatedDiskFull(uint64_t allowed_bytes = 0);
  ~SimulatedDiskFull();
  SimulatedDiskFull(const SimulatedDiskFull&) = delete;
  SimulatedDiskFull& operator=(const SimulatedDiskFull&) = delete;
};

// The absolute path that `path` leads to, with every symbolic link on the way resolved, also
// dangling ones and those followed by parts that do not exist yet (which are taken as written),
// so it names where a create or write through `path` would land. "." and ".." are applied to
// the resolved prefix, as the system does. Fails with the system's text when a part cannot be
// examined, or when links nest more than 40 deep.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// True when `base` is a prefix of `path`, compared component by component (empty components,
// as from a trailing separator, are ignored; nothing is resolved).
bool lexically_within(const std::filesystem::path& path, const std::filesystem::path& base);

// True when where `path` leads (resolve_links) lies inside where `base` leads; false also when
// either cannot be resolved.
bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& base);

// std::filesystem errors in the same "... (os error n)" form.
std::string fs_error_text(const std::error_code& ec);

}  // namespace util
