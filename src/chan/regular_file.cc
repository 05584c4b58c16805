/*
 * Opens a path only when it is a regular file: the check by name spares devices an open, and the
 * check on the descriptor settles what was really opened.
 */
#include "chan/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/os_error.h"

namespace chan {

util::Result<int> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  const util::Error not_regular{path.string() + ": not a regular file"};
  struct stat st {};
  // A failed stat refuses nothing, since O_CREAT may be about to create the file.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular;

  // O_NONBLOCK: opening a FIFO would otherwise wait for its other end.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) return util::Error{path.string() + ": " + util::last_os_error_text()};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace chan
