/*
 * Compares device and inode rather than path text, so a folder met again under another name
 * through a link is still recognised.
 */
#include "util/dir_trail.h"

#include <sys/stat.h>

namespace util {

DirTrail::Step DirTrail::enter(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {Step::kUnreadable};
  for (const Folder& folder : trail_)
    if (folder.dev == st.st_dev && folder.ino == st.st_ino) return {Step::kLoop, folder.path};
  trail_.push_back({st.st_dev, st.st_ino, path});
  return {Step::kEntered};
}

}  // namespace util
