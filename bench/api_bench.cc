// The local REST API against the same work done in-process, in one run:
//  - POST /api/run of a `true` button over one keep-alive connection, next to
//    runner::Runner::run_once of the same button in this process, and next to Debian's `webhook`
//    (a server that runs a command per request) running `sh -c true` for a keep-alive client
//    (skipped with a message where /usr/bin/webhook is missing);
//  - GET /api/buttons on 1,000 bundles, next to store::load_all;
//  - a file written in the library until its frame arrives on a connected events socket;
//  - the resident memory of the program serving the API with 100 buttons and no window.
// The program runs from the build tree with a temporary HOME and a free port each.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "api_server.h"
#include "fixtures.h"
#include "runner/runner.h"
#include "store/library.h"

namespace {

namespace fs = std::filesystem;
using bench::alternate;
using bench::compare;
using bench::micros_since;
using bench::Server;
using bench::temp_home;
using bench::write;

// A library of `count` bundles: the `true` button, a target for file writes, then typical ones.
void make_library(const fs::path& home, int count) {
  const fs::path buttons = home / ".knobulate/buttons";
  write(buttons / "yes/button.yml", "id: yes\ntitle: Yes\ncommand: 'true'\n");
  write(buttons / "touched/button.yml", "id: touched\ntitle: Touched\ncommand: 'true'\n");
  for (int i = 2; i < count; ++i) {
    std::string id = "button-" + std::to_string(i);
    write(buttons / ("group-" + std::to_string(i % 10)) / id / "button.yml",
          bench::typical_button_yml(id, "Button " + std::to_string(i)));
  }
}

// POST /api/run of the `true` button with `body` next to the same run through run_once here.
void compare_runs(const char* what, const Server& server, const std::string& body, int runs) {
  test_support::HttpConnection connection(server.port);
  ::setenv("HOME", server.home.c_str(), 1);
  std::shared_ptr<runner::Runner> runner = runner::Runner::create();
  boost::asio::io_context io;
  auto [api, direct] = alternate(
      runs, [&] { connection.request("POST", "/api/run", server.bearer(), body, "application/json"); },
      [&] {
        runner::RunRequest request;
        request.button_id = "yes";
        request.command = "'true'";
        request.timeout_secs = 5;
        request.mode = "short";
        request.invoked_by = "web bench";
        boost::asio::co_spawn(io, runner->run_once(request), [](std::exception_ptr, runner::RunResult) {});
        io.restart();
        io.run();
      });
  bench::Figures through_api = bench::report("POST /api/run " + body, api);
  compare(what, through_api, bench::report("runner::Runner::run_once of the same button", direct), "at most +1000 µs");
}

// POST /api/run of the `true` button with the caller's label next to a hook of Debian's webhook
// that runs `sh -c true` and answers once it has ended, each over one keep-alive connection.
void compare_with_webhook(const Server& server, int runs) {
  const char* webhook = "/usr/bin/webhook";
  if (::access(webhook, X_OK) != 0) {
    std::printf("webhook: %s is missing (the Debian package `webhook`): comparison skipped\n", webhook);
    return;
  }
  const fs::path hooks = server.home / "hooks.json";
  write(hooks, R"([{"id":"true","execute-command":"/bin/sh",)"
               R"("pass-arguments-to-command":[{"source":"string","name":"-c"},{"source":"string","name":"true"}],)"
               R"("include-command-output-in-response":true}])");
  const uint16_t port = test_support::free_port();
  test_support::RunningProgram hook_server(
      webhook, {"-hooks", hooks.string(), "-ip", "127.0.0.1", "-port", std::to_string(port)},
      (server.home / "webhook.log").string());
  if (!test_support::eventually([&] {
        try {
          return test_support::http_request(port, "POST", "/hooks/true").status == 200;
        } catch (const std::exception&) {
          return false;
        }
      })) {
    std::printf("webhook: it did not answer: comparison skipped\n");
    return;
  }
  test_support::HttpConnection ours(server.port), theirs(port);
  auto [api, hook] = alternate(
      runs,
      [&] {
        ours.request("POST", "/api/run", server.bearer(), R"({"id":"yes","invoked_by":"bench"})", "application/json");
      },
      [&] { theirs.request("POST", "/hooks/true"); });
  bench::Figures through_api = bench::report("POST /api/run of `true`, the caller's label", api);
  bench::Figures through_hook = bench::report("webhook: POST /hooks/true running `sh -c true`", hook);
  std::printf("  -> POST /api/run median %.2f µs vs webhook %.2f µs: %.2fx; target: at most 1.2x\n",
              through_api.median_us, through_hook.median_us, through_api.median_us / through_hook.median_us);
  hook_server.stop(SIGTERM);
}

}  // namespace

int main() {
  constexpr int kRuns = 200;
  // The program serves without a window, as on a server, even when the bench runs in a desktop.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const fs::path few = temp_home("knb-api-bench-10");
  make_library(few, 10);
  const fs::path small = temp_home("knb-api-bench-100");
  make_library(small, 100);
  const fs::path large = temp_home("knb-api-bench-1000");
  make_library(large, 1000);

  std::printf("== POST /api/run of `true` over one keep-alive connection next to run_once in-process\n");
  {
    Server server(few);
    compare_runs("10 buttons, default label (no device name: the host name is looked up)", server, R"({"id":"yes"})",
                 kRuns);
    compare_runs("10 buttons, the caller's label", server, R"({"id":"yes","invoked_by":"bench"})", kRuns);
    std::printf("== POST /api/run of `true` next to Debian's webhook running `sh -c true`\n");
    compare_with_webhook(server, kRuns);
  }
  {
    Server server(small);
    compare_runs("100 buttons, the caller's label (every request looks its button up on disk)", server,
                 R"({"id":"yes","invoked_by":"bench"})", kRuns);
    std::printf("== memory of the program serving the API, 100 buttons, no window\n");
    auto mib = [&](const char* field) { return server.status_kib(field) / 1024.0; };
    std::printf(
        "resident %.1f MiB (peak %.1f MiB) after %d runs: its own memory %.1f MiB, pages of mapped files "
        "(the program and its libraries) %.1f MiB; target: at most 30 MiB\n",
        mib("VmRSS"), mib("VmHWM"), kRuns + 3, mib("RssAnon"), mib("RssFile"));
  }

  std::printf("== GET /api/buttons on 1,000 bundles next to store::load_all\n");
  {
    Server server(large);
    test_support::HttpConnection connection(server.port);
    ::setenv("HOME", large.c_str(), 1);
    auto [api, direct] = alternate(
        50, [&] { connection.request("GET", "/api/buttons", server.bearer()); }, [] { (void)store::load_all(); });
    bench::Figures listing = bench::report("GET /api/buttons (1,000 bundles)", api);
    compare("listing", listing, bench::report("store::load_all (1,000 bundles)", direct), "at most +15 %");

    std::printf("== file write in the library to its frame on an events socket\n");
    test_support::WsClient events(server.port, "/api/events?token=" + server.token);
    if (!events.accepted || events.read() != R"({"scope":"hello"})") {
      std::fprintf(stderr, "the events socket did not open\n");
      return 1;
    }
    const fs::path touched = large / ".knobulate/buttons/touched/button.yml";
    std::vector<double> samples;
    for (int n = 0; n < 40; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a quiet spell before each write
      auto start = std::chrono::steady_clock::now();
      std::ofstream(touched, std::ios::app) << "# " << n << "\n";
      if (!events.read()) break;
      samples.push_back(micros_since(start));
    }
    bench::Figures latency = bench::report("append to a button.yml -> its change frame", samples);
    std::printf("  -> write to frame: median %.2f ms; target: at most 20 ms\n", latency.median_us / 1000);
  }

  std::error_code ec;
  for (const fs::path& home : {few, small, large}) fs::remove_all(home, ec);
  return 0;
}
