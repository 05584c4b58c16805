// Wall time of one whole `knobulator-desktop --run` of an `echo` button, process start to exit,
// next to `sh -c 'echo hi'` measured the same way in the same run. The library is a temporary
// home with 10 buttons. The benchmark and its children are pinned to one core.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "timing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs argv to its end with stdout and stderr on /dev/null; answers the exit status.
int run_quietly(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

int main() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
  const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;

  std::string pattern = (fs::temp_directory_path() / "knb-cli-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  const fs::path buttons = home / ".knobulate/buttons";
  for (int i = 0; i < 9; ++i) {
    std::string id = "b" + std::to_string(i);
    write(buttons / (i < 5 ? "" : "tools") / id / "button.yml", "id: " + id + "\ntitle: Button " + std::to_string(i) +
                                                                    "\ncommand: echo {{msg}}\nparams:\n  - name: msg\n"
                                                                    "    default: hi\ntags: [bench]\n");
  }
  write(buttons / "echo/button.yml", "id: echo\ntitle: Echo\ncommand: echo {{msg}}\nparams:\n  - name: msg\n");

  const std::string binary = KNB_BINARY;
  if (run_quietly({binary, "--run", "echo", "msg=hi"}) != 0) {
    std::fprintf(stderr, "the --run of the echo button failed\n");
    return 1;
  }
  std::printf("pinned to one core: %s; history limit keeps the bundle at 100 runs\n", pinned ? "yes" : "no");
  bench::measure("sh -c 'echo hi'", 200, [] { run_quietly({"sh", "-c", "echo hi"}); });
  bench::measure("knobulator-desktop --run echo msg=hi (10 buttons)", 200, [&] {
    run_quietly({binary, "--run", "echo", "msg=hi"});
  });
  // The device label comes from the host name commands unless a device name is set.
  write(home / ".knobulate/settings.json", "{\"device_name\": \"bench\", \"binary_path\": \"" + binary + "\"}\n");
  bench::measure("  the same with a device name set (no host name lookup)", 200, [&] {
    run_quietly({binary, "--run", "echo", "msg=hi"});
  });
  bench::measure("knobulator-desktop --validate echo", 200, [&] { run_quietly({binary, "--validate", "echo"}); });

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
