// Service supervision with real processes and a fake clock (so a backoff of 16 s takes no time),
// and the service routes.
#include "api/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "api/blocking.h"
#include "api/history_reader.h"
#include "api/run_routes.h"
#include "api/service_routes.h"
#include "api/test_helpers.h"
#include "platform/process.h"
#include "runner/runner.h"
#include "settings/identity.h"
#include "store/paths.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The tests start shell commands as supervised services and check what supervision leaves behind:
// log lines on stderr, history records, status files and live processes. Scenarios started through
// start() run on a local io_context until their supervisors have ended, often with a FakeClock
// that makes backoffs instant. Requests made through call() run on a background context instead,
// so a service outlives the reply that started it. Both ways share one runner, and ids noted in
// started_ are stopped when the fixture is destroyed.
constexpr const char* kToken = "service-route-token-0123456789";

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A clock whose sleeps take no time: each adds its delay to the time, and `on_sleep` may act in
// the middle of a backoff. `step` is added at every reading, standing for the run time between
// exits.
class FakeClock {
 public:
  std::chrono::seconds step{0};
  std::function<void(size_t sleep_number)> on_sleep;

  // Both functions capture this, so the FakeClock must outlive the supervisors that use them. The
  // tests declare it before run_until_idle, which returns once they have ended.
  ServiceClock clock() {
    return {.now =
                [this] {
                  std::lock_guard lock(mutex_);
                  // With a step of zero, time moves only through sleeps, so a run that lasts a
                  // moment in reality has a duration of 0.
                  now_ += step;
                  return now_;
                },
            .sleep = [this](std::chrono::seconds delay) -> asio::awaitable<void> {
              size_t number;
              {
                std::lock_guard lock(mutex_);
                sleeps_.push_back(static_cast<uint64_t>(delay.count()));
                now_ += delay;
                number = sleeps_.size();
              }
              // Called after the lock is released, so that the hook may itself use this clock.
              // Sleep numbers start at 1.
              if (on_sleep) on_sleep(number);
              co_return;
            }};
  }

  std::vector<uint64_t> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::vector<uint64_t> sleeps_;
};

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    (void)settings::set_device_name("Desk");
    runner_ = runner::Runner::create();
    state_ = ApiState::make(runner_, std::make_shared<SharedToken>(kToken), 37921, store::BindScope::Loopback);
  }

  ~ServicesTest() override {
    // Stopping the services first keeps a failed test from leaving processes behind. The context
    // is then stopped because supervisors may still be pending on it, and the thread is joined
    // because destroying a joinable std::thread ends the program.
    for (const std::string& id : started_) runner_->service_stop(id);
    if (background_thread_.joinable()) {
      work_.reset();
      background_.stop();
      background_thread_.join();
    }
  }

  // Calling this again for the same id overwrites button.yml, which is how the tests edit a
  // definition while its service runs.
  void button(const std::string& id, const std::string& yaml_rest) {
    home_.write(".knobulate/buttons/" + id + "/button.yml", "id: " + id + "\ntitle: " + id + "\n" + yaml_rest);
  }
  static std::filesystem::path bundle(const std::string& id) { return store::bundle_dir("", id); }

  // Starts `id` from within a coroutine, as the routes and the phone channel do.
  asio::awaitable<util::Result<ServiceStart>> start(const std::string& id, ServiceClock clock = ServiceClock::real()) {
    // Noted before the spawn, so the destructor stops the service even if the test fails midway.
    started_.push_back(id);
    std::optional<store::LoadedButton> found = find_button(id);
    if (!found) co_return util::Error{"no such button in the test"};
    // The label "service Desk" comes back as "by=" in the log and as "invoked_by" in the history.
    co_return co_await start_service_fire_forget(runner_, std::move(*found), "service Desk", std::nullopt, std::nullopt,
                                                 std::nullopt, std::move(clock));
  }

  // Runs `scenario` and every supervisor it starts until all of them have ended.
  void run_until_idle(const std::function<asio::awaitable<void>()>& scenario) {
    // run() returns when no work is left on the context, so a supervisor that never ends would
    // block the test here. The scenario is held by reference for that whole time: the coroutine
    // reads the lambda's captures from the closure, which must therefore stay alive.
    asio::io_context io;
    std::exception_ptr failure;
    // The exception is kept and thrown again after run(), once the supervisors have finished too.
    asio::co_spawn(io, scenario(), [&](std::exception_ptr error) { failure = error; });
    io.run();
    if (failure) std::rethrow_exception(failure);
  }

  // Runs a handler on a context that keeps running in the background, so that the supervisors
  // it starts go on after it answered.
  Response call(asio::awaitable<Response> (*handler)(const ApiState&, Request&), const std::string& method,
                const std::string& target, std::optional<std::string> body = std::nullopt,
                std::vector<std::string> path_params = {}) {
    // The thread starts with the first call, so tests that only use run_until_idle have none to
    // join.
    if (!background_thread_.joinable()) background_thread_ = std::thread([this] { background_.run(); });
    Request request = api_test::make_request(method, target);
    request.path_params = std::move(path_params);
    request.headers.add("Authorization", std::string("Bearer ") + kToken);
    if (body) {
      request.headers.add("Content-Type", "application/json");
      request.body.bytes = *body;
    }
    std::promise<Response> answered;
    // The request, the promise and this callback's references live on the caller's stack. That
    // holds because get() below blocks until the handler has answered or thrown.
    asio::co_spawn(background_, handler(state_, request), [&](std::exception_ptr error, Response response) {
      if (error)
        answered.set_exception(error);
      else
        answered.set_value(std::move(response));
    });
    return answered.get_future().get();
  }

  test_support::TempHome home_;
  std::shared_ptr<runner::Runner> runner_;
  ApiState state_;
  std::vector<std::string> started_;
  asio::io_context background_;
  // The guard keeps run() from returning while no handler or supervisor is active, as between two
  // calls. It is made from background_ and so has to be declared after it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{background_.get_executor()};
  std::thread background_thread_;
};

TEST_F(ServicesTest, ACrashingServiceBacksOffThenGivesUp) {
  button("crash", "runMode: service\ncommand: echo out; echo err >&2; exit 3\n");
  FakeClock clock;
  ::testing::internal::CaptureStderr();
  std::optional<ServiceStart> started;
  run_until_idle([&]() -> asio::awaitable<void> {
    util::Result<ServiceStart> result = co_await start("crash", clock.clock());
    if (result) started = *result;
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->run_id.size(), 36u);

  // Each delay doubles the one before. The command exits six times, once for the start and once
  // per restart, and the sixth exit gives up instead of sleeping 32 seconds.
  EXPECT_THAT(clock.sleeps(), ElementsAre(1, 2, 4, 8, 16));
  for (int attempt = 1, delay = 1; attempt <= 5; ++attempt, delay *= 2) {
    EXPECT_THAT(log, HasSubstr("[runner] service restart crash attempt " + std::to_string(attempt) + " (backoff " +
                               std::to_string(delay) + "s)\n"));
  }
  EXPECT_THAT(log,
              HasSubstr("[runner] service spawn crash pid=" + std::to_string(started->pid) + " by=service Desk\n"));
  // The first spawn has no "(restart)" mark, so six runs leave five such lines.
  EXPECT_EQ(count(log, " by=service Desk (restart)\n"), 5u);
  EXPECT_THAT(log, HasSubstr("[runner] service crash restart loop: gave up after 5 attempts \u2014 left stopped (not "
                             "supervised anymore)\n"));
  EXPECT_EQ(runner_->service_restart_stop_reason("crash"), "restart loop: gave up after 5 attempts");
  EXPECT_EQ(runner_->service_restart_count("crash"), 5u);

  // Every run is in the history, with the start's label and its two streams.
  std::vector<util::Json> runs = read_history("crash", 100, 0);
  ASSERT_EQ(runs.size(), 6u);
  for (const util::Json& run : runs) {
    EXPECT_EQ(run["invoked_by"], "service Desk");
    EXPECT_EQ(run["exit_code"], 3);
    // The record puts stdout first and stderr after a marker line, whichever was written first.
    EXPECT_EQ(run["output"], "out\n[stderr]\nerr\n");
    // The duration comes from the supervisor's clock, which stands still during a run here because
    // step is zero.
    EXPECT_EQ(run["duration_ms"], 0);
    EXPECT_EQ(run["timed_out"], false);
  }
  EXPECT_EQ(runs.back()["run_id"], started->run_id) << "the first run is the oldest";
  std::optional<runner::RunStatus> status = runner::Runner::run_status("crash");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "done");
  EXPECT_EQ(status->exit_code, 3);
  const std::string tail = util::read_file(runner::tail_file_in(bundle("crash"))).value();
  // A restart appends to the tail file instead of emptying it, so the output of all six runs is
  // still there.
  EXPECT_EQ(count(tail, "out\n"), 6u);
  EXPECT_EQ(count(tail, "err\n"), 6u);
}

TEST_F(ServicesTest, CrashesFarApartRestartAfterOneSecondUntilAStopDuringTheBackoff) {
  button("slow", "runMode: service\ncommand: exit 1\n");
  FakeClock clock;
  clock.step = 601s;  // every exit comes more than ten minutes after the one before
  // The stop arrives in the seventh backoff, when no process is running, so the supervisor has to
  // notice it after the sleep.
  clock.on_sleep = [&](size_t number) {
    if (number == 7) runner_->service_stop("slow");
  };
  ::testing::internal::CaptureStderr();
  run_until_idle([&]() -> asio::awaitable<void> { (void)co_await start("slow", clock.clock()); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Crashes close together would have given 1, 2, 4, 8, 16 and then an end. Seven sleeps of one
  // second show that crashes this far apart do not add up.
  EXPECT_THAT(clock.sleeps(), ElementsAre(1, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(count(log, "(restart)\n"), 6u) << "no restart follows the stop";
  EXPECT_THAT(log, Not(HasSubstr("gave up")));
  // Seven runs are the start and six restarts; the seventh exit was followed by the stop.
  EXPECT_EQ(read_history("slow", 100, 0).size(), 7u);
  EXPECT_FALSE(runner::Runner::run_status("slow")) << "the stop removed the status";
}

TEST_F(ServicesTest, ANewerStartEndsTheOlderSupervisionSilently) {
  button("long", "runMode: service\ncommand: sleep 3600\n");
  ::testing::internal::CaptureStderr();
  std::optional<ServiceStart> first, second;
  run_until_idle([&]() -> asio::awaitable<void> {
    util::Result<ServiceStart> a = co_await start("long");
    // The second start stops the first process, and the first supervisor must not take that exit
    // for a crash and restart it.
    util::Result<ServiceStart> b = co_await start("long");
    if (a) first = *a;
    if (b) second = *b;
    auto stop = [&] { runner_->service_stop("long"); };
    // The stop runs through run_blocking so that the context can go on serving the supervisors
    // meanwhile. Without a stop, run_until_idle would wait for the hour-long sleep.
    co_await run_blocking(stop);
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->pid, second->pid);
  EXPECT_NE(first->run_id, second->run_id);
  EXPECT_TRUE(platform::process_gone(first->pid));
  EXPECT_TRUE(platform::process_gone(second->pid));
  EXPECT_THAT(log, HasSubstr("[runner] service_stop long pid=" + std::to_string(first->pid) + " "));
  // The absence of both messages is what shows that the older supervisor left without a word.
  EXPECT_THAT(log, Not(HasSubstr("service restart")));
  EXPECT_THAT(log, Not(HasSubstr("not restarted")));
}

TEST_F(ServicesTest, AOneShotButtonRunsOnceWaitingForItsWholeOutput) {
  // The background child keeps stdout open after the shell exits: its line still counts.
  button("once", "command: (sleep 0.3; echo late) & echo early\n");
  ::testing::internal::CaptureStderr();
  run_until_idle([&]() -> asio::awaitable<void> { (void)co_await start("once"); });
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runner] service once not restarted: not a service-mode button\n"));
  std::vector<util::Json> runs = read_history("once", 10, 0);
  ASSERT_EQ(runs.size(), 1u);
  // "late" is written about 0.3 s after the shell has gone, so the record has to wait for the end
  // of the output and not just for the exit.
  EXPECT_EQ(runs[0]["output"], "early\nlate\n");
  EXPECT_EQ(runs[0]["exit_code"], 0);
}

TEST_F(ServicesTest, WhatADefinitionSaysAfterAnExitDecidesTheRestart) {
  // Each service waits for a file "go" in its bundle, so that its definition can be changed first.
  const std::string wait = "command: while [ ! -e go ]; do sleep 0.02; done; exit 1\n";
  struct Case {
    std::string id;
    std::string edited;    // button.yml after the exit ("" deletes the bundle)
    std::string log_line;  // "" for none
  };
  // The last case expects no line at all: restart_on_exit: false ends supervision quietly after an
  // exit.
  const Case cases[] = {
      {"gone", "", "[runner] service gone no longer exists \u2014 supervision stopped\n"},
      {"off", "runMode: service\nenabled: false\n" + wait, "[runner] service off not restarted: button is disabled\n"},
      {"short", wait, "[runner] service short not restarted: not a service-mode button\n"},
      {"norestart", "runMode: service\nrestart_on_exit: false\n" + wait, ""},
  };
  for (const Case& c : cases) {
    button(c.id, "runMode: service\n" + wait);
    FakeClock clock;
    ::testing::internal::CaptureStderr();
    run_until_idle([&]() -> asio::awaitable<void> {
      (void)co_await start(c.id, clock.clock());
      auto act = [&] {
        if (c.edited.empty()) {
          std::filesystem::path moved = home_.root() / ("moved-" + c.id);
          // The folder is moved and not deleted. The waiting shell's working directory moves along
          // with it, so the relative test for "go" still succeeds in the new place; in a deleted
          // folder the loop would never end.
          std::filesystem::rename(bundle(c.id), moved);
          util::write_file_in_place(moved / "go", "").ok();
        } else {
          // The new definition must be in place before "go" appears, since the exit that follows
          // makes the supervisor read it.
          button(c.id, c.edited);
          util::write_file_in_place(bundle(c.id) / "go", "").ok();
        }
      };
      co_await run_blocking(act);
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (!c.log_line.empty()) {
      EXPECT_THAT(log, HasSubstr(c.log_line)) << c.id;
    }
    EXPECT_THAT(log, Not(HasSubstr("service restart"))) << c.id;
    // No sleep was asked for, so the decision fell before any backoff began.
    EXPECT_TRUE(clock.sleeps().empty()) << c.id;
  }
}

TEST_F(ServicesTest, WhatADefinitionSaysAfterTheBackoffDecidesTheRestart) {
  struct Case {
    std::string id;
    std::string edited;  // button.yml during the backoff ("" deletes the bundle)
    std::string reason;  // "" for no log line
  };
  // Here restart_on_exit: false does log a reason, unlike right after an exit. In "bounded" the
  // parameters are worked out afresh for the restart: the default 9 exceeds the maximum 5, so
  // nothing is spawned.
  const Case cases[] = {
      {"disabled", "runMode: service\nenabled: false\ncommand: exit 1\n", "button is disabled"},
      {"moded", "runMode: long\ncommand: exit 1\n", "not a service-mode button"},
      {"once", "runMode: service\nrestart_on_exit: false\ncommand: exit 1\n", "restart_on_exit is false"},
      {"bounded",
       "runMode: service\ncommand: exit {{n}}\nparams:\n  - name: n\n    type: number\n    default: '9'\n    max: 5\n",
       "parameter \"n\" value \"9\" is above the allowed maximum 5 (allowed range ..5)"},
      {"deleted", "", ""},
  };
  for (const Case& c : cases) {
    button(c.id, "runMode: service\ncommand: exit 1\n");
    FakeClock clock;
    // The exit was already judged by the old definition when the first sleep begins. The edit is
    // complete before the sleep returns, so only a second look after the backoff can see it.
    clock.on_sleep = [&](size_t) {
      if (c.edited.empty())
        std::filesystem::remove_all(bundle(c.id));
      else
        button(c.id, c.edited);
    };
    ::testing::internal::CaptureStderr();
    run_until_idle([&]() -> asio::awaitable<void> { (void)co_await start(c.id, clock.clock()); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The single one-second sleep proves that the backoff was reached and that no further crash
    // followed.
    EXPECT_THAT(clock.sleeps(), ElementsAre(1)) << c.id;
    if (!c.reason.empty())
      EXPECT_THAT(log, HasSubstr("[runner] service " + c.id + " restart cancelled: " + c.reason + "\n"));
    else
      EXPECT_THAT(log, Not(HasSubstr("cancelled")));
    EXPECT_EQ(count(log, "(restart)"), 0u) << c.id;
  }
}

TEST_F(ServicesTest, StartRefusalsLeaveARunningInstanceAlone) {
  button("svc", "runMode: service\ncommand: sleep 3600 {{n}}\nparams:\n  - name: n\n    default: '1'\n");
  Response started = call(service_start, "POST", "/api/service/start", R"({"id":"svc"})");
  ASSERT_EQ(started.status, 200u) << started.body;
  util::Json answer = util::parse_json(started.body).value();
  // The pid and any run id change from run to run, so parsing the reply and writing it again
  // checks its compact form without fixed text.
  EXPECT_EQ(started.body, util::to_compact(answer));
  EXPECT_EQ(answer["ok"], true);
  const uint32_t pid = answer["pid"].get<uint32_t>();
  ASSERT_TRUE(platform::process_alive(pid));
  // The route bypasses start(), so the id has to be noted here for the destructor to stop the
  // service.
  started_.push_back("svc");

  struct Case {
    std::string body;
    std::string yaml;  // the button's definition at this request
    unsigned status;
    std::string reply;
  };
  // A successful start would replace the running instance, so these refusals have to come before
  // the old process is stopped. In the last case the default 0 lies below the minimum 1, which is
  // answered with 500.
  const Case cases[] = {
      {R"({"id":"nope"})", "", 404, R"({"error":"unknown button id"})"},
      {R"({"id":"svc"})", "runMode: service\nenabled: false\ncommand: sleep 3600\n", 409,
       R"j({"detail":"button \"svc\" is disabled (enabled: false)","error":"button is disabled"})j"},
      {R"({"id":"svc"})",
       "runMode: service\ncommand: sleep {{n}}\nparams:\n  - name: n\n    type: number\n    default: '0'\n    min: 1\n",
       500, R"j({"error":"parameter \"n\" value \"0\" is below the allowed minimum 1 (allowed range 1..)"})j"},
  };
  for (const Case& c : cases) {
    // The unknown id has no definition to write and leaves svc as it was.
    if (!c.yaml.empty()) button("svc", c.yaml);
    Response reply = call(service_start, "POST", "/api/service/start", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_TRUE(platform::process_alive(pid));
  }
  // The body is valid JSON but has no "id", which gives 422 and not the 404 of an unknown button.
  EXPECT_EQ(call(service_start, "POST", "/api/service/start", R"({"name":"svc"})").status, 422u);
}

TEST_F(ServicesTest, ListAndStopRoutes) {
  button("svc", "runMode: service\ncommand: sleep 3600\n");
  button("oneshot", "command: while [ ! -e release ]; do sleep 0.02; done\n");
  // This first call also starts the background thread. The two threads that use call() later both
  // find it running, so neither tries to create it.
  ASSERT_EQ(call(service_start, "POST", "/api/service/start", R"({"id":"svc"})").status, 200u);
  started_.push_back("svc");

  // A one-shot run in flight is listed from its status file.
  std::thread one_shot([&] { call(post_run_one, "POST", "/api/run/oneshot", std::nullopt, {"oneshot"}); });
  // call() blocks until the one-shot run has ended, hence the extra thread. The list is requested
  // only once the status exists, or the run could be missing from it.
  ASSERT_TRUE(test_support::eventually([&] { return runner::Runner::run_status("oneshot").has_value(); }));

  util::Json list = util::parse_json(call(get_services, "GET", "/api/services").body).value();
  ASSERT_EQ(list["running"].size(), 2u) << list;
  // The order of the list is not relied on, so the two entries are told apart by their id.
  const util::Json& svc = list["running"][0]["button_id"] == "svc" ? list["running"][0] : list["running"][1];
  const util::Json& run = list["running"][0]["button_id"] == "svc" ? list["running"][1] : list["running"][0];
  EXPECT_EQ(svc["state"], "running");
  EXPECT_TRUE(svc["pid"].is_number());
  EXPECT_TRUE(svc["last_exit"].is_null());
  EXPECT_EQ(svc["restart_count"], 0);
  EXPECT_FALSE(svc.contains("restart_stop_reason"));
  EXPECT_EQ(run["button_id"], "oneshot");
  // A one-shot run is listed as running but without a pid, unlike the service.
  EXPECT_TRUE(run["pid"].is_null());
  EXPECT_EQ(run["state"], "running");
  // The file ends the command's loop, which lets the blocked request answer and the thread be
  // joined.
  util::write_file_in_place(bundle("oneshot") / "release", "").ok();
  one_shot.join();

  // Stopping can be repeated: the second stop and one for an id that has no button both answer ok
  // with false flags instead of an error.
  EXPECT_EQ(call(service_stop, "POST", "/api/service/stop", R"({"id":"svc"})").body,
            R"({"killed":true,"ok":true,"was_running":true})");
  EXPECT_EQ(call(service_stop, "POST", "/api/service/stop", R"({"id":"svc"})").body,
            R"({"killed":false,"ok":true,"was_running":false})");
  EXPECT_EQ(call(service_stop, "POST", "/api/service/stop", R"({"id":"never"})").body,
            R"({"killed":false,"ok":true,"was_running":false})");
  // The finished one-shot run has dropped out of the list as well as the stopped service.
  EXPECT_EQ(call(get_services, "GET", "/api/services").body, R"({"running":[]})");
}

}  // namespace
}  // namespace api
