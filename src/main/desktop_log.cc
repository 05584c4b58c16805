/*
 * Moves the process's stdout and stderr onto a log file by replacing descriptors 1 and 2, so later
 * writes by any code land there. Everything that can return false comes before the descriptors are
 * touched.
 */
#include "main/desktop_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "util/log.h"
#include "util/time.h"

namespace app {

bool start_desktop_log(const std::filesystem::path& program_dir) {
  namespace fs = std::filesystem;
  const fs::path logs = program_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return false;

  const fs::path log = logs / "desktop.log";
  // A missing log sets ec and makes file_size return the largest value, so the size counts only
  // when ec is clear.
  const std::uintmax_t size = fs::file_size(log, ec);
  // The rename replaces an older desktop.log.1, and its own failure is ignored: the log then just
  // keeps growing.
  if (!ec && size > kLogRotateAbove) fs::rename(log, logs / "desktop.log.1", ec);

  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Whatever stdio still buffers belongs to the old outputs.
  std::fflush(stdout);
  std::fflush(stderr);
  // The terminal keeps hearing why start-up failed; children never inherit it.
  const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  util::echo_fatal_lines_to(terminal);
  util::log_out("=== knobulator-desktop pid=" + std::to_string(::getpid()) + " start " +
                util::format_utc(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%SZ") + " ===");
  return true;
}

}  // namespace app
