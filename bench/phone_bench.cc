// A phone's requests through the whole channel (fake hub, real peer connections, the controller
// over chan::AppBackend) next to the same requests through the local REST API of the running
// program, on 127.0.0.1 with one library of 100 buttons:
//  - `list_buttons` next to GET /api/buttons;
//  - `run` of a `true` button next to POST /api/run.
// The channel is driven without the channel loop's pause between ticks, and both clients parse
// the JSON reply they get (the test phone does so with every message, as a phone and the page
// do), so the figures show what the phone path itself costs.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api_server.h"
#include "chan/app_backend.h"
#include "dc_chan/channel_stack.h"
#include "fixtures.h"
#include "runner/runner.h"

namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr int kRuns = 100;

void make_library(const fs::path& home, int count) {
  const fs::path buttons = home / ".knobulate/buttons";
  bench::write(buttons / "yes/button.yml", "id: yes\ntitle: Yes\ncommand: 'true'\n");
  for (int i = 1; i < count; ++i) {
    std::string id = "button-" + std::to_string(i);
    bench::write(buttons / ("group-" + std::to_string(i % 10)) / id / "button.yml",
                 bench::typical_button_yml(id, "Button " + std::to_string(i)));
  }
}

// Sends one request from the phone and drives the channel until its reply is back.
void call(dc::chan::testing::ChannelStack& stack, const std::string& method, const Json& params) {
  if (!stack.rpc(method, params)) {
    std::fprintf(stderr, "no reply to %s within 60 s\n", method.c_str());
    std::exit(1);
  }
}

// The REST client's side of what the test phone does with every message it gets.
void parse_reply(const test_support::HttpReply& reply) {
  if (!util::parse_json(reply.body)) {
    std::fprintf(stderr, "the REST reply is not JSON: %s\n", reply.body.c_str());
    std::exit(1);
  }
}

void compare(const char* what, const std::vector<double>& phone, const std::vector<double>& rest) {
  const bench::Figures through_phone = bench::report(std::string("phone ") + what, phone);
  const bench::Figures through_rest = bench::report(std::string("REST  ") + what, rest);
  std::printf("  -> phone path adds %+.2f ms over the REST API (median); target: at most +5 ms\n",
              (through_phone.median_us - through_rest.median_us) / 1000);
}

}  // namespace

int main() {
  ::setenv("KNB_ICE_BIND", "127.0.0.1", 1);
  ::setenv("KNB_ICE_LOG", "none", 1);
  const fs::path home = bench::temp_home("knb-phone-bench");
  make_library(home, 100);
  {
    bench::Server server(home, "Bench desk");  // HOME is now `home` for this process too
    dc::chan::testing::ChannelStack stack(std::make_shared<chan::AppBackend>(runner::Runner::create()),
                                          std::chrono::seconds(0), std::chrono::seconds(0));
    if (!stack.run_until([&] { return stack.phone->main_open() && !stack.phone->main_messages.empty(); })) {
      std::fprintf(stderr, "the phone was not greeted within 60 s\n");
      return 1;
    }
    test_support::HttpConnection connection(server.port);

    std::printf("== list_buttons on 100 buttons next to GET /api/buttons\n");
    auto [phone_list, rest_list] = bench::alternate(
        kRuns, [&] { call(stack, "list_buttons", Json::object()); },
        [&] { parse_reply(connection.request("GET", "/api/buttons", server.bearer())); });
    compare("list_buttons (100 buttons)", phone_list, rest_list);

    std::printf("== where the phone's time goes\n");
    bench::measure("phone ping (the channel alone)", kRuns, [&] { call(stack, "ping", Json::object()); });
    chan::AppBackend backend(runner::Runner::create());
    const Json listing =
        dc::chan::testing::run_on(stack.io, backend.rpc("bench", "list_buttons", Json::object()))->to_json();
    bench::measure("chan::AppBackend list_buttons in-process (100 buttons)", kRuns, [&] {
      (void)dc::chan::testing::run_on(stack.io, backend.rpc("bench", "list_buttons", Json::object()));
    });
    // echo carries its params both ways: half of it is what the listing's size costs one way.
    const Json half = {{"buttons", Json(listing["buttons"].begin(), listing["buttons"].begin() + 50)}};
    bench::measure("phone echo of half the listing (" + std::to_string(util::to_compact(half).size()) + " bytes)",
                   kRuns, [&] { call(stack, "echo", half); });
    const std::string listing_text = util::to_compact(listing);
    std::printf("  (the listing's reply is %zu bytes of compact JSON)\n", listing_text.size());
    bench::measure("either client's parse of the listing (in both figures above)", kRuns,
                   [&] { (void)util::parse_json(listing_text); });

    std::printf("== run of `true` next to POST /api/run\n");
    auto [phone_run, rest_run] = bench::alternate(
        kRuns,
        [&] {
          call(stack, "run", {{"id", "yes"}, {"invoked_by", "bench"}});
        },
        [&] {
          parse_reply(connection.request("POST", "/api/run", server.bearer(), R"({"id":"yes","invoked_by":"bench"})",
                                         "application/json"));
        });
    compare("run of `true`", phone_run, rest_run);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
