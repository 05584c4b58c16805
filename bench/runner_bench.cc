// The cost of one run beside a bare process start, and the memory of a run with a large output.
//
// Under a temporary HOME with a library of 10 buttons:
//  - run_once of `true` (start, status and live tail files, history record and trim) next to a
//    bare posix_spawn + waitpid of `sh -c true`, each as median and 90th percentile, taken
//    alternately, and the processor time this process spends on each; the same bare spawn made on
//    another thread and awaited, the share of the hand-overs between threads; and how long the
//    history trim that follows the reply still runs once the caller has the result;
//  - one listing of the library, the lookup a run makes to find its bundle;
//  - a run whose command prints 50 MB, in a child process of its own: its wall time and the
//    peak resident memory of that process, beside the same child running `true`.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/run_files.h"
#include "runner/runner.h"
#include "store/library.h"
#include "store/paths.h"
#include "timing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kBigOutput = "head -c 52428800 /dev/zero | tr '\\0' x";

fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "knb-runner-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  fs::path home = pattern;
  for (int i = 0; i < 10; ++i) {
    fs::path bundle = home / ".knobulate" / "buttons" / (i < 5 ? "" : "tools") / ("button-" + std::to_string(i));
    fs::create_directories(bundle);
    std::ofstream(bundle / "button.yml") << "id: button-" << i << "\ntitle: Button " << i
                                         << "\ncommand: echo {{word}}\nparams:\n  - name: word\n    default: hi\n"
                                            "color: '#10B981'\nicon: lucide:terminal\ntags: [bench]\n";
  }
  ::setenv("HOME", home.c_str(), 1);
  return home;
}

runner::RunResult run(runner::Runner& r, const std::string& command) {
  runner::RunRequest request;
  request.button_id = "button-0";
  request.command = command;
  request.mode = "short";
  request.invoked_by = "bench";
  boost::asio::io_context ioc;
  std::future<runner::RunResult> result = boost::asio::co_spawn(ioc, r.run_once(request), boost::asio::use_future);
  ioc.run();
  return result.get();
}

void bare_spawn() {
  pid_t pid;
  const char* argv[] = {"sh", "-c", "true", nullptr};
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
  }
}

// One call's wall time and the processor time of this process (every thread, not the children).
struct Sample {
  double wall_us = 0;
  double cpu_us = 0;
};
double cpu_us_now() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}
template <class Body>
Sample sample(Body&& body) {
  const double cpu = cpu_us_now();
  const auto start = std::chrono::steady_clock::now();
  body();
  return {std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count(),
          cpu_us_now() - cpu};
}

// Runs this program again with `mode` and answers the child's peak resident memory in KiB.
long child_peak_kib(const char* mode) {
  pid_t pid;
  const char* argv[] = {"runner_bench", mode, nullptr};
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  return usage.ru_maxrss;
}

// The child's part: one run, its wall time printed.
int run_in_child(const char* command, const char* label) {
  std::shared_ptr<runner::Runner> r = runner::Runner::create();
  auto start = std::chrono::steady_clock::now();
  runner::RunResult result = run(*r, command);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-60s %10.1f ms (stdout %zu bytes)\n", label, ms, result.stdout_text.size());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--big") == 0) return run_in_child(kBigOutput, "run_once of a 50 MB output");
  if (argc == 2 && std::strcmp(argv[1], "--small") == 0)
    return run_in_child("true", "run_once of `true` (fresh process)");

  fs::path home = make_home();
  std::shared_ptr<runner::Runner> r = runner::Runner::create();
  if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {  // only runs, for a profiler
    for (int i = std::atoi(argv[2]); i > 0; --i) run(*r, "true");
    return 0;
  }

  bench::measure("library listing (10 buttons)", 200, [] { (void)store::load_all(); });
  const std::string chunk(8192, 'x');
  const fs::path tail = home / "tail.log";
  bench::measure("live tail: append of an 8 KiB chunk to a full tail.log", 2000,
                 [&] { runner::detail::append_tail_to(tail, chunk); });
  // The pieces of a run's bookkeeping, each alone, on button-0's bundle.
  const fs::path bundle = home / ".knobulate" / "buttons" / "button-0";
  runner::RunResult finished;
  finished.run_id = "4b5cb5b0-0000-4000-8000-000000000000";
  finished.button_id = "button-0";
  finished.invoked_by = "bench";
  finished.exit_code = 0;
  const runner::RunStatus running{.button_id = "button-0",
                                  .run_id = finished.run_id,
                                  .mode = "short",
                                  .pid = static_cast<uint32_t>(::getpid()),
                                  .started_at = std::chrono::system_clock::now(),
                                  .state = "running",
                                  .invoked_by = "bench"};
  bench::measure("status.json: write \"running\", then finish it", 500, [&] {
    runner::detail::write_status_file(bundle / "status.json", running);
    runner::detail::finish_status_file(bundle / "status.json", running, 0);
  });
  bench::measure("history record: lookup, append and trim at the limit of 100", 500,
                 [&] { (void)r->append_log(finished, "true", {}); });
  bench::measure("history trim alone, at the limit (nothing to drop)", 500,
                 [&] { (void)runner::enforce_history_limit(bundle / "history", 100); });

  // Alternately, so that all see the same load of the machine. The bare spawn is also made on a
  // thread of a small pool while this thread awaits it: the two hand-overs between threads that a
  // run makes (its work runs on the runner's threads, its caller awaits the result), each waking a
  // thread that has slept through the child.
  boost::asio::thread_pool other_threads(2);
  std::vector<double> bare_samples, once_samples, handed_samples, trim_samples;
  double bare_cpu = 0, once_cpu = 0;
  for (int i = 0; i < 303; ++i) {
    Sample bare_run = sample(bare_spawn);
    Sample once_run = sample([&] { run(*r, "true"); });
    // The history trim that follows the reply, waited for here so that it runs into no other sample.
    Sample trim_run = sample([&] { r->wait_for_history_trims(); });
    Sample handed_run = sample([&] { boost::asio::post(other_threads, boost::asio::use_future(bare_spawn)).get(); });
    if (i < 3) continue;  // warming up
    bare_samples.push_back(bare_run.wall_us);
    once_samples.push_back(once_run.wall_us);
    handed_samples.push_back(handed_run.wall_us);
    trim_samples.push_back(trim_run.wall_us);
    bare_cpu += bare_run.cpu_us / 300;
    once_cpu += (once_run.cpu_us + trim_run.cpu_us) / 300;
  }
  bench::Figures bare = bench::report("posix_spawn + waitpid of sh -c true", bare_samples);
  bench::Figures once = bench::report("run_once of true (history at its limit of 100)", once_samples);
  // Each run_once is timed right after its bare spawn: the median of those pairs' differences
  // stays put while the machine's speed drifts, which moves the two medians apart.
  auto median_over_bare = [&](const std::vector<double>& samples) {
    std::vector<double> extra(samples.size());
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = samples[i] - bare_samples[i];
    std::sort(extra.begin(), extra.end());
    return extra[extra.size() / 2];
  };
  std::printf(
      "  -> runner's bookkeeping over a bare spawn: median of the paired differences %.2f µs "
      "(difference of the medians %.2f µs); target: at most 300 µs\n",
      median_over_bare(once_samples), once.median_us - bare.median_us);
  bench::Figures handed = bench::report("the bare spawn made on another thread and awaited here", handed_samples);
  std::printf(
      "  -> the two hand-overs between threads alone: median of the paired differences %.2f µs "
      "(difference of the medians %.2f µs)\n",
      median_over_bare(handed_samples), handed.median_us - bare.median_us);
  bench::report("the history trim still going when the caller has the result", trim_samples);
  std::printf(
      "  -> processor time of this process per call: run_once with its trim %.2f µs, bare spawn %.2f µs: %+.2f µs\n",
      once_cpu, bare_cpu, once_cpu - bare_cpu);
  std::fflush(stdout);

  long small = child_peak_kib("--small");
  long big = child_peak_kib("--big");
  std::printf("%-60s %10ld KiB\n", "peak resident memory, run of `true`", small);
  std::printf("%-60s %10ld KiB (%.1f MiB above)\n", "peak resident memory, run of a 50 MB output", big,
              (big - small) / 1024.0);

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
