// The built executable running in the background, for tests and benchmarks that talk to it while
// it runs: started with the caller's environment (HOME, KNB_PORT, ...), its stdout and stderr
// into a file until it redirects them itself, stopped by a signal at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

extern char** environ;

namespace test_support {

// Polls `condition` every 10 ms until it holds (true) or `limit` passes (false).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

// Where a running program's standard input comes from: a file (by default /dev/null, which ends
// at once), or a pipe that the test writes with write_stdin() and ends with close_stdin().
struct ProgramInput {
  std::string file = "/dev/null";
  bool pipe = false;
};

class RunningProgram {
 public:
  RunningProgram(const std::string& binary, std::vector<std::string> args, const std::string& output_file,
                 const ProgramInput& input = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (input.pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
      stdin_ = pipe_fds[1];
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, input.file.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  }

  ~RunningProgram() {
    if (!status_ && pid_ > 0) stop(SIGKILL);
    close_stdin();
  }

  // Writes `text` to the program's standard input pipe.
  bool write_stdin(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(stdin_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The exit status once it has ended by itself within `limit` (128 + signal number when a
  // signal ended it); none while it runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    eventually([&] { return reap(WNOHANG); }, limit);
    return status_;
  }

  // Sends `signal` and waits for the end; the exit status as above.
  int stop(int signal = SIGTERM) {
    if (status_) return *status_;
    ::kill(pid_, signal);
    reap(0);
    return status_.value_or(-1);
  }

 private:
  bool reap(int flags) {
    if (status_) return true;
    int raw = 0;
    pid_t got;
    do got = ::waitpid(pid_, &raw, flags);
    while (got < 0 && errno == EINTR);
    if (got != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;  // the writing end of the input pipe
  std::optional<int> status_;
};

}  // namespace test_support
