// tail.log: the live output of a bundle's latest run, at most 100,000 bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runner/run_files.h"
#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"
#include "util/fs.h"
#include "util/path_lock.h"
#include "util/text.h"

namespace runner {
namespace {

constexpr size_t kTailLimit = 100000;
constexpr size_t kTailPiece = 4096;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Moves the last `keep` bytes of a file of `size` bytes to its start, less the continuation bytes
// of a character that the cut divided, and drops the rest. The pages stay where they are: this
// runs once per chunk of a long output.
void cut_to_tail(int fd, off_t size, size_t keep) {
  std::string tail(keep, '\0');
  size_t got = 0;
  while (got < keep) {
    ssize_t n = ::pread(fd, tail.data() + got, keep - got, size - static_cast<off_t>(keep) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed or short read leaves the file as it is
    got += static_cast<size_t>(n);
  }
  std::string_view kept(tail);
  for (int i = 0; i < 3 && !kept.empty() && util::is_utf8_continuation(kept.front()); ++i) kept.remove_prefix(1);
  if (::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, kept)) return;
  (void)::ftruncate(fd, static_cast<off_t>(kept.size()));
}

}  // namespace

namespace detail {

void append_tail_to(const std::filesystem::path& tail_file, std::string_view chunk) {
  util::PathLock lock(tail_file);
  int fd = ::open(tail_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat info {};
  if (write_all(fd, chunk) && ::fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) > kTailLimit) {
    // Writes at the start of the file need the append mode off.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_APPEND) == 0) cut_to_tail(fd, info.st_size, kTailLimit);
  }
  ::close(fd);
}

}  // namespace detail

void Runner::append_tail(std::string_view button_id, std::string_view chunk) {
  std::optional<std::filesystem::path> status = status_path_for(button_id);
  if (!status) return;
  detail::append_tail_to(status->parent_path() / "tail.log", chunk);
}

std::optional<std::string> Runner::run_tail(std::string_view button_id) {
  std::optional<std::filesystem::path> bundle = detail::listed_bundle_dir(button_id);
  if (!bundle) return std::nullopt;
  util::Result<std::string> text = util::read_file(tail_file_in(*bundle));
  if (!text) return std::nullopt;
  std::string_view piece(*text);
  if (piece.size() > kTailPiece) piece.remove_prefix(piece.size() - kTailPiece);
  for (size_t offset = 0; offset <= 3 && offset <= piece.size(); ++offset) {
    if (util::is_valid_utf8(piece.substr(offset))) return std::string(piece.substr(offset));
  }
  return decode_child_output(piece);
}

}  // namespace runner
