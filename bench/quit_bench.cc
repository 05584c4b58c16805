// How long the program takes from SIGTERM to its end, against the budget of one second: in the
// headless console and in the default mode without a display, idle and with a phone connected
// over a real peer connection, and with the hub link gone half-open (the hub reads nothing more).
// Each case starts the real executable against the fake hub on 127.0.0.1 and prints the median
// and the slowest time, with how many runs told their phone.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fake_hub/fake_hub.h"
#include "support/http_client.h"
#include "support/running_program.h"
#include "test_phone/test_phone.h"
#include "util/fs.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using dc::chan::testing::FakeHub;
using test_support::RunningProgram;

// Five sorted times have their median at index 5 / 2 = 2, with two on either side; an even count
// would make that index the upper of the two middle values.
constexpr int kRuns = 5;
// Only printed beside the figures: a run over budget still counts and leaves the exit status at 0.
constexpr double kBudgetMs = 1000;

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool phone = false;
  bool stall_hub = false;
};

struct Outcome {
  double ms = 0;
  bool told = false;  // the exit line counts the connected phone
};

// Joins the console output and the log, so a search finds a line in either. A file that cannot be
// read adds nothing, which lets callers poll before the program has created them.
std::string read_all(const fs::path& home) {
  std::string text;
  for (const fs::path& file : {home / "output", home / ".knobulate/logs/desktop.log"}) {
    if (util::Result<std::string> content = util::read_file(file)) text += *content;
  }
  return text;
}

// Pairs a phone through the control REST and brings its main channel up; false when that fails.
bool connect_phone(FakeHub& hub, const fs::path& home, uint16_t channel_port, boost::asio::io_context& io,
                   std::unique_ptr<dc::chan::testing::TestPhone>& phone) {
  // Waits for the token and the REST line together, since the pairing request below needs both the
  // credential and a listening port.
  std::string token;
  if (!test_support::eventually([&] {
        util::Result<std::string> read = util::read_file(home / ".knobulate/desktop_token");
        if (read) token = *read;
        return read && !token.empty() && read_all(home).find("control REST on") != std::string::npos;
      }))
    return false;
  std::string key;
  test_support::eventually([&] {
    // An exception, from the request or from reading its reply, counts as not ready yet and leads
    // to another try.
    try {
      test_support::HttpReply reply = test_support::http_request(channel_port, "POST", "/api/channel/pairing-key",
                                                                 {{"Authorization", "Bearer " + token}});
      if (reply.status != 200) return false;
      key = util::Json::parse(reply.body)["key"];
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  std::optional<std::string> pair_id = hub.request_pairing(key, "bench phone");
  if (!pair_id) return false;
  std::string dev_id;
  if (!test_support::eventually([&] {
        std::optional<std::string> approved = hub.approved_device(*pair_id);
        if (approved) dev_id = *approved;
        return approved.has_value();
      }))
    return false;
  phone = std::make_unique<dc::chan::testing::TestPhone>(io, hub.url(), dev_id);
  if (!phone->start().ok()) return false;
  // The phone advances only on this thread, so each check must run `io` and pump before looking.
  // An open channel is not enough: a first message must also have arrived on it.
  return test_support::eventually(
      [&] {
        io.poll();
        phone->pump();
        return phone->main_open() && !phone->main_messages.empty();
      },
      std::chrono::seconds(30));
}

std::optional<Outcome> run_once(const Case& c, const std::string& binary) {
  FakeHub hub;
  // The process id is the same for every run, so leftovers are removed first; an old log would
  // otherwise satisfy the wait for the REST line at once.
  const fs::path home = fs::temp_directory_path() / ("knb-quit-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const uint16_t channel_port = test_support::free_port();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("KNB_HUB_URL", hub.url().c_str(), 1);
  ::setenv("KNB_CHANNEL_PORT", std::to_string(channel_port).c_str(), 1);
  ::setenv("KNB_PORT", std::to_string(test_support::free_port()).c_str(), 1);

  // Stays empty unless the program became ready and exited with status 0. It outlives the block
  // below, whose end destroys the phone, then `io`, then the program, before the home is deleted.
  std::optional<Outcome> outcome;
  {
    RunningProgram program(binary, c.args, (home / "output").string());
    boost::asio::io_context io;
    std::unique_ptr<dc::chan::testing::TestPhone> phone;
    const bool ready = program.started() &&
                       (c.phone ? connect_phone(hub, home, channel_port, io, phone) : test_support::eventually([&] {
                         return read_all(home).find("control REST on") != std::string::npos;
                       }));
    if (ready) {
      // Stalled only now because pairing and connecting go through the hub, and before the clock
      // starts so that the call itself is not timed.
      if (c.stall_hub) hub.stall_desk_connections();
      const auto start = std::chrono::steady_clock::now();
      const int status = program.stop(SIGTERM);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (status == 0) {
        // Read after the exit, so the last lines are included. This rests on the program's own
        // text, not on what the phone received: nothing pumps the phone during the stop.
        outcome = Outcome{ms, read_all(home).find("\u2192 1 phone(s)") != std::string::npos};
      }
    }
    if (!outcome) std::fprintf(stderr, "%s: the run failed\n%s\n", c.name, read_all(home).c_str());
  }
  fs::remove_all(home);
  return outcome;
}

}  // namespace

int main() {
  ::setenv("KNB_ICE_BIND", "127.0.0.1", 1);
  ::setenv("KNB_ICE_LOG", "none", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string binary = KNB_BINARY;
  // Fields left out of a case are false, so `{}` alone means no arguments, no phone and a
  // responsive hub.
  const Case cases[] = {
      {"headless, no phone", {"--headless"}},
      {"headless, one phone connected", {"--headless"}, true},
      {"headless, one phone, hub link half-open", {"--headless"}, true, true},
      {"default mode without display, no phone", {}},
      {"default mode without display, one phone connected", {}, true},
      {"default mode without display, one phone, hub half-open", {}, true, true},
  };
  std::printf("SIGTERM to exit, %d runs each; budget %.0f ms, going-away line included\n", kRuns, kBudgetMs);
  for (const Case& c : cases) {
    std::vector<double> times;
    int told = 0;
    for (int i = 0; i < kRuns; ++i) {
      std::optional<Outcome> outcome = run_once(c, binary);
      // One failed run ends the whole benchmark, so each printed median covers all kRuns times.
      if (!outcome) return 1;
      times.push_back(outcome->ms);
      told += outcome->told;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-58s median %6.0f ms, slowest %6.0f ms (budget %.0f ms)", c.name, times[times.size() / 2],
                times.back(), kBudgetMs);
    if (c.phone) std::printf("; phone counted in %d/%d runs", told, kRuns);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
