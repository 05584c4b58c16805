#include "settings/write_atomic.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "util/fs.h"
#include "util/os_error.h"
#include "util/text.h"

namespace settings {
namespace {

// Process-wide, so two saves never share a temporary name.
std::atomic<uint64_t> TMP_SEQ{0};

util::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Error{util::last_os_error_text()};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

util::Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return util::Error{util::fs_error_text(ec)};
  }

  std::string name = path.has_filename() ? util::lossy_utf8(path.filename().native()) : "settings";
  std::filesystem::path temp =
      folder / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(TMP_SEQ++) + ".tmp");

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return util::Error{util::last_os_error_text()};
  util::Status status = write_all(fd, bytes);
  if (status && ::fdatasync(fd) != 0) status = util::Error{util::last_os_error_text()};
  if (::close(fd) != 0 && status) status = util::Error{util::last_os_error_text()};
  if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = util::Error{util::last_os_error_text()};
  // A failed rename would otherwise leave the temporary file behind in the program folder.
  if (!status) ::unlink(temp.c_str());
  return status;
}

}  // namespace settings
