// PathLock: a process-wide lock named by a file-system path, for read-modify-write cycles of one
// file (or of one folder's files) that several threads may run at once, such as appending to a
// log and cutting it back. Two PathLocks on the same path exclude each other; locks on different
// paths never wait for each other. Paths are compared after making them absolute and lexically
// normal; links are not resolved, so callers name a file the same way every time.
//
//   {
//     util::PathLock lock(history_dir);
//     ... append, read, rewrite ...
//   }
//
// The lock guards this process's threads only; it takes no lock on the file itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace util {

class PathLock {
 public:
  // Blocks until no other PathLock holds `path`.
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

  struct Entry;  // opaque: the table's record of one path

 private:
  std::string key_;
  Entry* entry_;
};

}  // namespace util
