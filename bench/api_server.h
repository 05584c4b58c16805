// The program serving a temporary home folder for the API benchmarks, and the helpers that
// compare its routes with the same work done in-process.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/running_program.h"
#include "timing.h"
#include "util/fs.h"

namespace bench {

namespace fs = std::filesystem;
using test_support::RunningProgram;

inline void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline fs::path temp_home(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::exit(1);
  return pattern;
}

// The program the benchmarks start: this build's, or another build's named by KNB_BENCH_PROGRAM
// (to set an earlier commit's figures beside this one's).
inline std::string program_path() {
  const char* other = std::getenv("KNB_BENCH_PROGRAM");
  return other && *other ? other : KNB_BINARY;
}

// The program serving `home` on a free port, once it listens.
struct Server {
  Server(const fs::path& home, const std::string& device_name = "") : home(home) {
    if (!device_name.empty()) write(home / ".knobulate/settings.json", "{\"device_name\": \"" + device_name + "\"}\n");
    port = test_support::free_port();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("KNB_PORT", std::to_string(port).c_str(), 1);
    program =
        std::make_unique<RunningProgram>(program_path(), std::vector<std::string>{}, (home / "output.txt").string());
    const fs::path log = home / ".knobulate/logs/desktop.log";
    if (!test_support::eventually([&] {
          util::Result<std::string> text = util::read_file(log);
          return text && text->find("[api] listening on") != std::string::npos;
        })) {
      std::fprintf(stderr, "the program did not start listening\n");
      std::exit(1);
    }
    token = *util::read_file(home / ".knobulate/desktop_token");
  }
  ~Server() { program->stop(SIGTERM); }

  test_support::Fields bearer() const { return {{"Authorization", "Bearer " + token}}; }

  // The processor time the program's threads have had so far, in µs (their schedstat run times).
  double cpu_us() const {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program->pid()) + "/task", ec)) {
      util::Result<std::string> stat = util::read_file(task.path() / "schedstat");
      if (stat) total += std::strtod(stat->c_str(), nullptr) / 1000;
    }
    return total;
  }

  // A field of /proc/{pid}/status in KiB ("VmRSS", "VmHWM", "RssAnon", "RssFile").
  long status_kib(const std::string& name) const {
    util::Result<std::string> status = util::read_file("/proc/" + std::to_string(program->pid()) + "/status");
    size_t at = status ? status->find(name + ":") : std::string::npos;
    return at == std::string::npos ? -1L : std::strtol(status->c_str() + at + name.size() + 1, nullptr, 10);
  }

  fs::path home;
  uint16_t port = 0;
  std::string token;
  std::unique_ptr<RunningProgram> program;
};

inline void compare(const char* what, const Figures& api, const Figures& direct, const char* target) {
  std::printf("  -> %s: API median %.2f µs vs in-process %.2f µs: %+.2f µs (%+.1f %%); target: %s\n", what,
              api.median_us, direct.median_us, api.median_us - direct.median_us,
              100.0 * (api.median_us - direct.median_us) / direct.median_us, target);
}

inline double micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Takes `runs` samples of each body, taking turns, after 3 untimed rounds, so that all see the
// same load of the machine; the samples of each body, in the order given.
inline std::vector<std::vector<double>> take_turns(int runs, const std::vector<std::function<void()>>& bodies) {
  std::vector<std::vector<double>> samples(bodies.size());
  for (int i = 0; i < runs + 3; ++i) {
    for (size_t b = 0; b < bodies.size(); ++b) {
      const auto start = std::chrono::steady_clock::now();
      bodies[b]();
      if (i >= 3) samples[b].push_back(micros_since(start));
    }
  }
  return samples;
}

// take_turns of two: the samples of `api` and of `direct`.
inline std::pair<std::vector<double>, std::vector<double>> alternate(int runs, const std::function<void()>& api,
                                                                     const std::function<void()>& direct) {
  std::vector<std::vector<double>> samples = take_turns(runs, {api, direct});
  return {std::move(samples[0]), std::move(samples[1])};
}

}  // namespace bench
