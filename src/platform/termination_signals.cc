#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "util/os_error.h"

namespace platform {
namespace {

// The writing end of the pipe from the handler to the thread.
std::atomic<int> g_signal_pipe{-1};

// Only async-signal-safe calls here: the number goes through the pipe as one byte.
void forward_signal(int signal) {
  const int saved_errno = errno;
  const char number = static_cast<char>(signal);
  (void)!::write(g_signal_pipe.load(), &number, 1);
  errno = saved_errno;
}

}  // namespace

util::Status on_termination_signal(std::function<void(int)> on_signal, std::span<const int> signals) {
  static std::atomic<bool> installed = false;
  if (installed.exchange(true)) return util::Error{"termination signals are already handled"};

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::Error{util::last_os_error_text()};
  // A full pipe (signals arriving faster than the callback runs) drops a signal instead of
  // blocking the handler.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_signal_pipe = fds[1];
  try {
    std::thread([read_fd = fds[0], on_signal = std::move(on_signal)] {
      for (;;) {
        char number = 0;
        ssize_t n = ::read(read_fd, &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        on_signal(number);
      }
    }).detach();
  } catch (const std::system_error& e) {
    return util::Error{e.what()};
  }

  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    if (::sigaction(signal, &action, nullptr) != 0) return util::Error{util::last_os_error_text()};
  }
  return {};
}

}  // namespace platform
