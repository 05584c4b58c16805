// util::PendingFile: a file being received, out of sight until it is complete. Its bytes go to an
// unnamed file in a folder (O_TMPFILE) or, on a file system that cannot make one, to a hidden
// temporary name there. `link_new` or `replace` then gives it its real name in one step; a file
// that never gets one leaves nothing behind once it is dropped, so a refused or broken upload
// never shows as a partial file.
//
//   util::Result<util::PendingFile> file = util::PendingFile::create(dir);
//   file->write(chunk);  ...
//   util::Result<bool> named = file->link_new(dir / "report.pdf");   // false: the name is taken
//
// Naming works across file systems too (the bytes are copied next to the target first). Nothing
// is synced to the disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace util {

class PendingFile {
 public:
  enum class Backing {
    Unnamed,  // O_TMPFILE, or a hidden name where the file system has none
    Named,    // always a hidden name
  };

  // A new empty file in `dir`, which must exist. `mode`, less the umask, is the named file's mode.
  static Result<PendingFile> create(const std::filesystem::path& dir, mode_t mode = 0666,
                                    Backing backing = Backing::Unnamed);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Appends `bytes`.
  Status write(std::string_view bytes);
  // The bytes written so far.
  uint64_t size() const { return size_; }
  // The hidden name of a named backing; empty for an unnamed file.
  const std::filesystem::path& temporary_path() const { return temp_path_; }

  // Gives the file the name `target` unless anything is there already (a dangling link
  // included): true once it is named, false when the name is taken. The file is done with once
  // it has a name.
  Result<bool> link_new(const std::filesystem::path& target);
  // Gives the file the name `target`, replacing what is there in one step (a link at `target` is
  // replaced itself, never followed), so readers see the old file or the new one, never a mix.
  Status replace(const std::filesystem::path& target);

 private:
  PendingFile(int fd, std::filesystem::path temp_path, mode_t mode)
      : fd_(fd), temp_path_(std::move(temp_path)), mode_(mode) {}
  // The same bytes in a new pending file in `dir` (for a target on another file system).
  Result<PendingFile> copy_into(const std::filesystem::path& dir) const;
  // link(2) of the file to `target`; the system's errno on failure, 0 on success.
  int link_to(const std::filesystem::path& target) const;
  void release();

  int fd_ = -1;
  std::filesystem::path temp_path_;  // empty when unnamed
  mode_t mode_ = 0666;
  uint64_t size_ = 0;
};

}  // namespace util
