#include "store/hostname.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "util/text.h"

extern char** environ;

namespace store {
namespace {

constexpr size_t kMaxChars = 64;

// Runs `argv` found through PATH with an empty stdin and returns what it wrote to stdout; none
// when it cannot be started. The exit status does not matter here.
std::optional<std::string> command_output(std::vector<std::string> argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  int spawn_error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawn_error != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }

  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace

std::string hostname() {
  std::vector<std::vector<std::string>> commands;
#ifdef __APPLE__
  commands.push_back({"scutil", "--get", "LocalHostName"});
#endif
  commands.push_back({"hostname", "-s"});
  commands.push_back({"hostname"});

  for (auto& command : commands) {
    std::optional<std::string> output = command_output(std::move(command));
    if (!output) continue;
    std::string decoded = util::lossy_utf8(*output);
    std::string_view name = util::trim(decoded);
    if (!name.empty() && name != "unknown") return std::string(util::first_code_points(name, kMaxChars));
  }

  const char* env = std::getenv("HOSTNAME");
  if (env && util::is_valid_utf8(env)) {
    std::string_view name = util::trim(env);
    if (!name.empty()) return std::string(util::first_code_points(name, kMaxChars));
  }
  return "unknown";
}

}  // namespace store
