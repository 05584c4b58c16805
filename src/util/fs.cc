#include "util/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "util/os_error.h"

namespace util {
namespace {

Status write_all(int fd, std::string_view content) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{last_os_error_text()};
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string fs_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{last_os_error_text()};
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string error = last_os_error_text();
      ::close(fd);
      return Error{error};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error{last_os_error_text()};
  Status status = write_all(fd, content);
  if (::close(fd) != 0 && status.ok()) return Error{last_os_error_text()};
  return status;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error{last_os_error_text()};
  Status status = write_all(fd, content);
  if (status.ok() && ::fsync(fd) != 0) status = Error{last_os_error_text()};
  if (::close(fd) != 0 && status.ok()) status = Error{last_os_error_text()};
  if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0) status = Error{last_os_error_text()};
  if (!status.ok()) ::unlink(temp.c_str());
  return status;
}

}  // namespace util
