// The desktop window's start-up time and memory. Prints:
//   - the time from starting the process to the first script of the page running in the
//     window (the window-test harness, whose page reports its first line through the bridge);
//   - the proportional set size (PSS) of the whole program, its WebKit helper processes
//     included, with the window open and after it was hidden to the tray.
// Needs a display; without one it runs itself under the window tests' display wrapper.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "desktop_session.h"

namespace {

using namespace window_test;
using namespace std::chrono_literals;

// The program and every process below it.
std::set<pid_t> family(pid_t root) {
  std::set<pid_t> members{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      std::string stat = slurp(entry.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      pid_t pid = std::stoi(name);
      if (members.contains(parent) && members.insert(pid).second) grew = true;
    }
  }
  return members;
}

// Summed PSS in MiB, and the number of processes.
std::pair<double, size_t> pss_mib(pid_t root) {
  double kib = 0;
  std::set<pid_t> members = family(root);
  for (pid_t pid : members) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
    }
  }
  return {kib / 1024.0, members.size()};
}

double first_script_ms(int run) {
  auto start = std::chrono::steady_clock::now();
  Program harness(KNB_HARNESS, {}, "bench-harness-" + std::to_string(run));
  wait_until([&] { return harness.log().find("[harness] script-started") != std::string::npos; }, 60s);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    execl(KNB_UNDER_DISPLAY, KNB_UNDER_DISPLAY, argv[0], nullptr);
    std::perror("cannot start the display wrapper");
    return 1;
  }

  std::vector<double> samples;
  first_script_ms(0);  // warms the disk cache
  for (int i = 1; i <= 5; ++i) samples.push_back(first_script_ms(i));
  std::sort(samples.begin(), samples.end());
  std::printf("%-60s median %8.1f ms, max %8.1f ms (%zu runs)\n", "process start to the page's first script",
              samples[samples.size() / 2], samples.back(), samples.size());

  Program host(KNB_FAKE_SERVICES, {"tray-host"}, "bench-tray-host");
  wait_until([&] { return host.log().find("ready") != std::string::npos; });
  Program program(KNB_BINARY, {}, "bench-program");
  wait_until([] { return !visible_window().empty(); }, 60s);
  std::this_thread::sleep_for(3s);
  auto [open_mib, open_count] = pss_mib(program.pid());
  std::printf("%-60s %8.1f MiB PSS (%zu processes)\n", "whole program, window open", open_mib, open_count);
  sh("wmctrl -c Knobulator");
  wait_until([] { return visible_window().empty(); });
  std::this_thread::sleep_for(3s);
  auto [hidden_mib, hidden_count] = pss_mib(program.pid());
  std::printf("%-60s %8.1f MiB PSS (%zu processes)\n", "whole program, window hidden", hidden_mib, hidden_count);
  return 0;
}
