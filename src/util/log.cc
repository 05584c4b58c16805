#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace util {
namespace {

std::atomic<int> fatal_echo_fd{-1};

void write_line(int fd, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  const char* data = whole.data();
  size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failed log write.
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void log_err(std::string_view line) {
  write_line(STDERR_FILENO, line);
  if (const int echo = fatal_echo_fd.load(); echo >= 0 && line.starts_with("FATAL")) write_line(echo, line);
}
void log_out(std::string_view line) { write_line(STDOUT_FILENO, line); }

void echo_fatal_lines_to(int fd) { fatal_echo_fd.store(fd); }

}  // namespace util
