// Wall time of whole processes of the command-line modes, process start to exit, each measured
// side by side with its reference in the same run (the two alternate, so that a machine whose
// speed drifts moves both): `--version` next to `/bin/true`, `--run` of an `echo` button next to
// `sh -c 'echo hi'`, and `--validate` (whose reference is an absolute 5 ms) next to `/bin/true`.
// The library is a temporary home with 10 buttons. The benchmark and its children are pinned to
// one core.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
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

using Body = std::function<void()>;

// Runs `a` and `b` in turn, `runs` times each after a few untimed rounds, and prints the figures
// of both and the ratio of their medians, with the target it is held to.
void side_by_side(const std::string& name_a, const Body& a, const std::string& name_b, const Body& b,
                  const std::string& target, int runs = 200) {
  for (int i = 0; i < 3; ++i) a(), b();
  std::vector<double> samples_a, samples_b;
  auto time = [](const Body& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < runs; ++i) {
    samples_a.push_back(time(a));
    samples_b.push_back(time(b));
  }
  const bench::Figures fa = bench::report(name_a, std::move(samples_a));
  const bench::Figures fb = bench::report(name_b, std::move(samples_b));
  std::printf("  = %.2fx %s (median over median); target: %s\n\n", fa.median_us / fb.median_us, name_b.c_str(),
              target.c_str());
  std::fflush(stdout);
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
  std::printf("pinned to one core: %s; history limit keeps the bundle at 100 runs\n\n", pinned ? "yes" : "no");
  const Body truth = [] { run_quietly({"/bin/true"}); };
  const Body sh_echo = [] { run_quietly({"sh", "-c", "echo hi"}); };
  const Body version = [&] { run_quietly({binary, "--version"}); };
  const Body run_echo = [&] { run_quietly({binary, "--run", "echo", "msg=hi"}); };
  const Body validate = [&] { run_quietly({binary, "--validate", "echo"}); };

  side_by_side("knobulator-desktop --version", version, "/bin/true", truth, "at most 3x");
  side_by_side("knobulator-desktop --run echo msg=hi (10 buttons)", run_echo, "sh -c 'echo hi'", sh_echo, "at most 4x");
  // The device label comes from the host name unless a device name is set.
  write(home / ".knobulate/settings.json", "{\"device_name\": \"bench\", \"binary_path\": \"" + binary + "\"}\n");
  side_by_side("  the same with a device name set (no host name lookup)", run_echo, "sh -c 'echo hi'", sh_echo,
               "at most 4x");
  side_by_side("knobulator-desktop --validate echo", validate, "/bin/true", truth,
               "a median of at most 5 ms (the first line), on a quiet machine");

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
