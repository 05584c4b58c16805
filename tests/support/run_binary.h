// Runs the built executable as a child process, as a user would from a terminal: with the test's
// environment (so HOME points at the test's temporary home), the given text on stdin, and stdout
// and stderr captured separately.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace test_support {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; 128 + signal number when a signal ended it
};

namespace detail {

inline std::string temp_file(std::string_view content) {
  std::string pattern = "/tmp/knb-io-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return pattern;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace detail

// `binary` with `args` (argv[0] is the binary's path).
inline Outcome run_binary(const std::string& binary, const std::vector<std::string>& args,
                          std::string_view stdin_text = {}) {
  const std::string in = detail::temp_file(stdin_text), out = detail::temp_file(""), err = detail::temp_file("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);

  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Outcome outcome;
  pid_t pid = 0;
  if (::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = detail::slurp(out);
  outcome.err = detail::slurp(err);
  for (const std::string& path : {in, out, err}) ::unlink(path.c_str());
  return outcome;
}

}  // namespace test_support
