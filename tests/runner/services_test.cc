/*
 * Tests the runner's bookkeeping for service buttons against real shell processes and status.json
 * files in a temporary home. Most tests add a button, start a shell, report it to a Runner, then
 * compare the in-memory ServiceHandle, the RunStatus on disk and the state of the process itself.
 * What ties them together is the question of whether a recorded pid still names the process that
 * was started, because stopping a service, taking one back in Runner::create and ending leftover
 * runs all send signals. Restart tests begin with begin_service_supervision, whose generation
 * number must accompany the later questions about exits, and they pass instants in rather than
 * waiting.
 */
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/process.h"
#include "runner/runner.h"
#include "store/paths.h"
#include "support/temp_home.h"
#include "util/fs.h"
#include "util/json.h"

namespace runner {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = ServiceExitAction::Kind;
using State = ServiceHandle::State;

// Polls `condition` every 10 ms until it holds or a generous limit passes; nothing below asserts
// on how long anything took.
bool eventually(const std::function<bool()>& condition) {
  // The limit is fixed once, before the first check. A condition that already holds returns
  // without sleeping, and one that stays false is still checked again after each pause.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Collects only lines that end in a newline: "a\nb" gives just "a", and an empty text gives no
// lines. A log line cut off before its newline therefore can't match.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Builds the expected answer for a restart. The fields that belong to other kinds keep their
// defaults, so comparing with == also catches a stray value in them.
ServiceExitAction restart(uint32_t attempt, uint64_t delay_secs) {
  return {.kind = Kind::Restart, .attempt = attempt, .delay_secs = delay_secs};
}
ServiceExitAction give_up(uint32_t restarts) { return {.kind = Kind::GiveUp, .restarts = restarts}; }
const ServiceExitAction kNoRestart{.kind = Kind::NoRestart};

// Gives each test its own home folder and remembers the process groups it starts. Children are
// locals of the test body and are gone by TearDown, which is why the fixture keeps plain group
// numbers instead of handles.
class ServicesTest : public ::testing::Test {
 protected:
  // A service button in the library's root; answers its bundle folder.
  fs::path add_button(const std::string& id) {
    // Written by a path relative to the home but returned through store::bundle_dir, so later file
    // checks use the location the store works out for itself.
    home_.write(".knobulate/buttons/" + id + "/button.yml",
                "id: " + id + "\ntitle: " + id + "\ncommand: echo hi\nrunMode: service\n");
    return store::bundle_dir("", id);
  }

  static fs::path status_file(const std::string& id) { return store::bundle_dir("", id) / "status.json"; }

  // A missing file and one that does not parse both come back as nullopt. Tests that must know the
  // file was deleted check fs::exists instead.
  static std::optional<RunStatus> read_status(const std::string& id) {
    util::Result<std::string> text = util::read_file(status_file(id));
    if (!text) return std::nullopt;
    util::Result<RunStatus> status = RunStatus::parse(*text);
    if (!status) return std::nullopt;
    return *status;
  }

  // The fatal assertion needs a function returning void, and it leaves only this helper: the test
  // goes on, already marked as failed. Callers add the button first, so its folder exists.
  static void write_status(const std::string& id, const RunStatus& status) {
    ASSERT_TRUE(util::write_file_in_place(status_file(id), status.to_json_text()));
  }

  // `sh -c command` in a session of its own, the way a service's process is started.
  platform::Child start_shell(const std::string& command, const fs::path& dir = {}) {
    platform::SpawnOptions options = platform::shell_command(command);
    options.working_dir = dir;
    util::Result<platform::Child> child = platform::spawn(ioc_.get_executor(), options);
    // Throws because a fatal gtest assertion can't be used in a function that returns a value;
    // gtest reports the exception as a failure of the running test.
    if (!child) throw std::runtime_error("spawn failed: " + child.error());
    // The shell leads its own session, so its pid is also the id of its process group, and that
    // number reaches its background children as well.
    groups_.push_back(child->pid());
    return std::move(*child);
  }

  // The same, once the shell runs its command line (right after the spawn it may read empty).
  platform::Child start_own_shell(const std::string& command) {
    platform::Child child = start_shell(command);
    // Needed wherever a status carries no start time: ownership is then decided by the command
    // line, and a check made too early would see a different one.
    if (!eventually([&] { return platform::is_own_shell_process(child.pid(), command); })) {
      throw std::runtime_error("the shell never showed its command line");
    }
    return child;
  }

  // A status.json as a service's start leaves it.
  static RunStatus service_status(const std::string& id, uint32_t pid, std::optional<std::string> command) {
    // Leaves start_ticks and boot_id unset, so a status built here is judged by its command line
    // unless the test fills them in. The 123 ms make sure that fractions of a second survive the
    // trip through the file.
    return RunStatus{.button_id = id,
                     .run_id = "run-" + id,
                     .mode = "service",
                     .pid = pid,
                     .started_at = util::SystemTime(std::chrono::seconds(1767225600)) + 123ms,
                     .state = "running",
                     .exit_code = std::nullopt,
                     .invoked_by = "api",
                     .command = std::move(command)};
  }

  // Whatever a failed test left running in the groups it started goes with it.
  void TearDown() override {
    // The result is dropped because many groups have already ended by now, and a signal that finds
    // no group is no failure.
    for (uint32_t group : groups_) (void)platform::signal_group(group, SIGKILL);
  }

  test_support::TempHome home_;
  asio::io_context ioc_;
  // Ids of process groups to kill after the test. start_shell adds its own; a test whose shells
  // open further sessions must add those itself.
  std::vector<uint32_t> groups_;
};

TEST(ServiceHandleTest, JsonHasAllFiveKeysInOrderWithNullsForAbsentValues) {
  // The same instant as the "2026-01-01T00:00:00.123Z" in the expected texts below.
  const util::SystemTime started = util::SystemTime(std::chrono::seconds(1767225600)) + 123ms;
  struct Case {
    ServiceHandle handle;
    std::string text;
  };
  const Case cases[] = {
      {{"svc", started, State::Running, std::nullopt, 42},
       R"({"button_id":"svc","started_at":"2026-01-01T00:00:00.123Z","state":"running","last_exit":null,"pid":42})"},
      {{"svc", started, State::Stopped, -1, std::nullopt},
       R"({"button_id":"svc","started_at":"2026-01-01T00:00:00.123Z","state":"stopped","last_exit":-1,"pid":null})"},
      {{"svc", started, State::Stopped, std::nullopt, std::nullopt},
       R"({"button_id":"svc","started_at":"2026-01-01T00:00:00.123Z","state":"stopped","last_exit":null,"pid":null})"},
  };
  for (const Case& c : cases) {
    // Comparing the text pins the key order and the written nulls; the next check compares parsed
    // values, so that both JSON forms must agree on the content.
    EXPECT_EQ(util::to_compact(c.handle.to_ordered_json()), c.text);
    EXPECT_EQ(c.handle.to_json(), util::parse_json(c.text));
  }
}

// None of these statuses has a start time or boot id, so the answer rests on the pid and an exact
// match of the command line.
TEST_F(ServicesTest, OwnProcessIsASessionLeaderRunningExactlyTheRecordedCommand) {
  // The second part, a no-op carrying a marker, gives the shell more than one simple command, so
  // it stays alive as "sh -c ..." instead of replacing itself with sleep. The marker also sets
  // this command line apart from those of other tests.
  const std::string command = "sleep 3600; : knb-own";
  platform::Child child = start_own_shell(command);
  platform::Child ended = start_shell("exit 0");
  // Waiting reaps the process, so its pid no longer names even a zombie when the cases run.
  ASSERT_TRUE(ended.wait());
  struct Case {
    const char* what;
    uint32_t pid;
    std::optional<std::string> command;
    bool ours;
  };
  // The odd pids matter because signal calls take a signed number: 0 addresses the caller's own
  // group, and 1u << 31 is 2147483648, one above INT_MAX, which turns negative as a 32-bit pid.
  // Near misses of the command, such as one trailing blank, must fail too.
  const Case cases[] = {
      {"the recorded command", child.pid(), command, true},
      {"no recorded command (a one-shot run)", child.pid(), std::nullopt, false},
      {"an empty recorded command", child.pid(), "", false},
      {"another command", child.pid(), "sleep 3600", false},
      {"the command with a trailing blank", child.pid(), command + " ", false},
      {"pid 0", 0, command, false},
      {"a pid above INT_MAX", 1u << 31, command, false},
      {"a process that has been reaped", ended.pid(), command, false},
  };
  for (const Case& c : cases) {
    RunStatus status = service_status("svc", c.pid, c.command);
    EXPECT_EQ(pid_is_ours(status), c.ours) << c.what;
  }
}

// Start time and boot id outrank the command line: together with the pid they identify a process
// even after it has replaced its program.
TEST_F(ServicesTest, AProcessIsOursByItsStartTimeAndBootWhateverItRunsNow) {
  // A shell that replaces itself with its command (as many shells do for a single simple
  // command): its command line no longer reads "sh -c ...".
  const std::string command = "exec sleep 3600";
  // Uses start_shell, not start_own_shell: the shell may already have become sleep before a poll
  // could see its first command line.
  platform::Child child = start_shell(command);
  // May be read before or after the exec, since replacing the program keeps both the pid and the
  // start time.
  const std::optional<uint64_t> ticks = platform::process_start_ticks(child.pid());
  ASSERT_TRUE(ticks);
  ASSERT_TRUE(platform::boot_id());
  // The last two cases expect the command line to say no, which holds only once the exec has
  // happened. Arguments in /proc cmdline are separated by NUL bytes, so testing the beginning is
  // enough.
  ASSERT_TRUE(eventually([&] {
    util::Result<std::string> cmdline = util::read_file("/proc/" + std::to_string(child.pid()) + "/cmdline");
    return cmdline && cmdline->starts_with("sleep");
  }));
  platform::Child ended = start_shell("exit 0");
  ASSERT_TRUE(ended.wait());

  // The recorded command is the true one in every case, so a refusal can come only from the pid,
  // the start time, the boot id or the lack of one of them.
  auto with_identity = [&](uint32_t pid, std::optional<uint64_t> start, std::optional<std::string> boot) {
    RunStatus status = service_status("svc", pid, command);
    status.start_ticks = start;
    status.boot_id = std::move(boot);
    return status;
  };
  struct Case {
    const char* what;
    RunStatus status;
    bool ours;
  };
  // The first and the last two rows name the same live process. With the full identity it is ours;
  // with either half missing the command line decides, and that now reads "sleep 3600". One tick
  // of difference is enough to refuse.
  const Case cases[] = {
      {"pid, start time and boot", with_identity(child.pid(), ticks, platform::boot_id()), true},
      {"another start time (a recycled pid)", with_identity(child.pid(), *ticks + 1, platform::boot_id()), false},
      {"another boot", with_identity(child.pid(), ticks, "another-boot"), false},
      {"a process that has ended", with_identity(ended.pid(), ticks, platform::boot_id()), false},
      {"no start time: the shell's command line decides", with_identity(child.pid(), std::nullopt, platform::boot_id()),
       false},
      {"no boot: the shell's command line decides", with_identity(child.pid(), ticks, std::nullopt), false},
  };
  for (const Case& c : cases) EXPECT_EQ(pid_is_ours(c.status), c.ours) << c.what;

  // The runner records the identity; status.json reads back with it.
  add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  // The caller passes no start time or boot id: the runner looks them up from the pid while the
  // process is alive.
  runner->service_started("svc", child.pid(), "run-svc", "api", command);
  std::optional<RunStatus> recorded = read_status("svc");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->start_ticks, ticks);
  EXPECT_EQ(recorded->boot_id, platform::boot_id());
  EXPECT_EQ(recorded->command, command);
  EXPECT_TRUE(pid_is_ours(*recorded));

  // A later start of the program takes it back and can stop it.
  std::shared_ptr<Runner> later = Runner::create();
  // The second runner shares no memory with the first, so it can know of the service only through
  // status.json.
  std::optional<ServiceHandle> handle = later->service_state("svc");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->state, State::Running);
  EXPECT_TRUE(later->service_stop("svc"));
  // Checked without polling: service_stop must return only after the process has ended. The child
  // has not been waited for yet, so an unreaped process has to count as gone.
  EXPECT_TRUE(platform::process_gone(child.pid()));
}

// Both statuses carry the stranger's real pid and its real command. Only the start time or the
// boot id tells it apart, so falling back to the command line here would kill a process that is
// not ours.
TEST_F(ServicesTest, AStatusNamingSomeoneElsesProcessNeverLeadsToASignal) {
  const std::string command = "sleep 3600";
  platform::Child stranger = start_shell(command);
  const std::optional<uint64_t> ticks = platform::process_start_ticks(stranger.pid());
  ASSERT_TRUE(ticks);
  // "a" names the stranger's pid with another start time, "b" with another boot.
  RunStatus recycled = service_status("a", stranger.pid(), command);
  recycled.start_ticks = *ticks + 1;
  recycled.boot_id = platform::boot_id();
  RunStatus rebooted = service_status("b", stranger.pid(), command);
  rebooted.start_ticks = ticks;
  rebooted.boot_id = "another-boot";
  for (const RunStatus& status : {recycled, rebooted}) {
    add_button(status.button_id);
    write_status(status.button_id, status);
  }
  ::testing::internal::CaptureStderr();
  // Capturing starts before the runner exists, so a stop logged while it reads the statuses would
  // be seen as well as one from the calls below.
  std::shared_ptr<Runner> runner = Runner::create();
  EXPECT_TRUE(runner->running_services().empty());
  EXPECT_FALSE(runner->service_stop("a"));
  EXPECT_FALSE(runner->service_stop("b"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("service_stop")));
  // The deciding check: false results and a quiet log would mean little if the process had been
  // hit all the same.
  EXPECT_TRUE(platform::process_alive(stranger.pid()));
}

// Each start of a service gets a new generation, and a supervising loop passes its own number with
// each question. A loop left over from an earlier start is thereby told to end instead of starting
// a second process beside the new one.
TEST_F(ServicesTest, OnlyTheNewestSupervisionGenerationRestarts) {
  add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  // One fixed instant serves all questions, so the restart window plays no part in the answers.
  auto now = std::chrono::steady_clock::now();

  // A button never supervised in this process.
  EXPECT_FALSE(runner->service_supervision_current("svc", 0));
  EXPECT_FALSE(runner->service_stop_requested("svc"));
  EXPECT_EQ(runner->service_exit_action("svc", 0, now), kNoRestart);
  EXPECT_EQ(runner->service_restart_count("svc"), 0u);
  EXPECT_EQ(runner->service_restart_stop_reason("svc"), std::nullopt);

  // Generations count from 1 per button, which leaves 0 as a number that is current for no one.
  EXPECT_EQ(runner->begin_service_supervision("svc"), 1u);
  EXPECT_EQ(runner->begin_service_supervision("svc"), 2u);
  EXPECT_FALSE(runner->service_supervision_current("svc", 1));
  EXPECT_TRUE(runner->service_supervision_current("svc", 2));

  // The loop of the first start is told not to restart, and its new process is not recorded.
  EXPECT_EQ(runner->service_exit_action("svc", 1, now), kNoRestart);
  EXPECT_EQ(runner->service_restart_count("svc"), 0u) << "the old loop's question changed nothing";
  const std::string command = "sleep 3600; : knb-generation";
  platform::Child child = start_shell(command);
  // Returns false for the outdated generation and must leave no trace, neither a handle nor a
  // status.json; otherwise the old loop's process would pass for the service.
  EXPECT_FALSE(runner->service_restart_started("svc", 1, child.pid(), "run-old", "api", command));
  EXPECT_EQ(runner->service_state("svc"), std::nullopt);
  EXPECT_EQ(read_status("svc"), std::nullopt);

  // The same process, reported under the current generation, is accepted. The difference lies in
  // the generation alone.
  EXPECT_TRUE(runner->service_restart_started("svc", 2, child.pid(), "run-new", "api", command));
  std::optional<ServiceHandle> handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->state, State::Running);
  EXPECT_EQ(handle->pid, child.pid());
  std::optional<RunStatus> status = read_status("svc");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->run_id, "run-new");
  EXPECT_EQ(status->command, command);

  // After a stop the current generation gets no restart either.
  EXPECT_TRUE(runner->service_stop("svc"));
  // Stopping does not advance the generation. The refusals that follow come from the remembered
  // stop request, so a loop must not take being current as leave to restart.
  EXPECT_TRUE(runner->service_supervision_current("svc", 2));
  EXPECT_EQ(runner->service_exit_action("svc", 2, now), kNoRestart);
  EXPECT_FALSE(runner->service_restart_started("svc", 2, child.pid(), "run-late", "api", command));
  // The stop deleted status.json, and a restart reported late must not bring it back.
  EXPECT_EQ(read_status("svc"), std::nullopt);
}

// Delays double with each restart in the window: 1, 2, 4, 8, 16 seconds. At most five restarts may
// fall within 600 seconds, and the next exit gets the answer to give up.
TEST_F(ServicesTest, QuickExitsBackOffThenGiveUpUntilTheOldestRestartLeavesTheWindow) {
  // No button is added: supervision keeps its counts by id in memory and needs no bundle folder.
  std::shared_ptr<Runner> runner = Runner::create();
  uint64_t generation = runner->begin_service_supervision("svc");
  const auto t0 = std::chrono::steady_clock::now();
  struct Exit {
    std::chrono::seconds at;  // after t0
    ServiceExitAction action;
    // service_restart_count takes no instant, so it reports the window as the last question left
    // it.
    uint32_t count_after;
  };
  // At 36 s the restarts at 0, 2, 5, 10 and 19 s fill the window. Giving up records nothing, so
  // the count stays at 5. At 600 s the first has aged out, four remain, and the new one is again
  // the fifth with 16 s. At 601 s the oldest, from 2 s, is 599 s old, so the window is full again
  // until 602 s.
  const Exit exits[] = {
      {0s, restart(1, 1), 1},
      {2s, restart(2, 2), 2},
      {5s, restart(3, 4), 3},
      {10s, restart(4, 8), 4},
      {19s, restart(5, 16), 5},
      {36s, give_up(5), 5},
      {599s, give_up(5), 5},      // the restart at 0 s is not quite
                                  // 600 s old
      {600s, restart(5, 16), 5},  // it has left the window: four remain
      {601s, give_up(5), 5},
      {602s, restart(5, 16), 5},  // the one at 2 s has left too
      {-3600s, give_up(5), 5},    // an instant before the recorded ones: their ages count as zero
  };
  for (const Exit& exit : exits) {
    // The instants are computed from t0 and passed in, so ten minutes of history run without any
    // waiting.
    EXPECT_EQ(runner->service_exit_action("svc", generation, t0 + exit.at), exit.action) << exit.at.count() << " s";
    EXPECT_EQ(runner->service_restart_count("svc"), exit.count_after) << exit.at.count() << " s";
  }

  // The reason is kept with the button's supervision entry. For an id that was never supervised
  // there is no entry, and the note is dropped rather than creating one.
  runner->note_service_restart_gave_up("svc", "restart loop: gave up after 5 attempts");
  EXPECT_EQ(runner->service_restart_stop_reason("svc"), "restart loop: gave up after 5 attempts");
  runner->note_service_restart_gave_up("other", "no entry, no reason");
  EXPECT_EQ(runner->service_restart_stop_reason("other"), std::nullopt);

  // The next start forgets the window and the reason.
  uint64_t next = runner->begin_service_supervision("svc");
  EXPECT_EQ(next, generation + 1);
  EXPECT_EQ(runner->service_restart_count("svc"), 0u);
  EXPECT_EQ(runner->service_restart_stop_reason("svc"), std::nullopt);
  // Shows that the window was really emptied: the restarts at 600 and 602 s would still be inside
  // it at 700 s, and the answer would then be attempt 3 with a delay of 4 s.
  EXPECT_EQ(runner->service_exit_action("svc", next, t0 + 700s), restart(1, 1));
}

TEST_F(ServicesTest, StopAndStartBothClearTheRestartCount) {
  add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  auto now = std::chrono::steady_clock::now();
  uint64_t generation = runner->begin_service_supervision("svc");
  (void)runner->service_exit_action("svc", generation, now);
  (void)runner->service_exit_action("svc", generation, now);
  // Two questions at the same instant count as two restarts; equal times are not merged.
  ASSERT_EQ(runner->service_restart_count("svc"), 2u);

  // Returns false because no process was recorded, yet the stop still takes effect: the count is
  // cleared and the request is remembered.
  EXPECT_FALSE(runner->service_stop("svc"));
  EXPECT_EQ(runner->service_restart_count("svc"), 0u);
  EXPECT_TRUE(runner->service_stop_requested("svc"));

  generation = runner->begin_service_supervision("svc");
  // A new start must withdraw the stop request, or the service would get no restart after its
  // first exit.
  EXPECT_FALSE(runner->service_stop_requested("svc"));
  (void)runner->service_exit_action("svc", generation, now);
  ASSERT_EQ(runner->service_restart_count("svc"), 1u);
  // No stop comes in between here, so the cleared count is the work of the start alone.
  runner->begin_service_supervision("svc");
  EXPECT_EQ(runner->service_restart_count("svc"), 0u);
}

TEST_F(ServicesTest, StoppingAnIdWithoutAProcessDeletesItsStatus) {
  add_button("idle");
  // A finished one-shot run: pid 0 names no process, so stopping has nothing to signal and just
  // removes the file.
  RunStatus finished = service_status("idle", 0, std::nullopt);
  finished.mode = "short";
  finished.state = "done";
  finished.exit_code = 0;
  write_status("idle", finished);
  std::shared_ptr<Runner> runner = Runner::create();

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(runner->service_stop("idle"));
  EXPECT_FALSE(runner->service_stop("ghost")) << "an id the library does not list";
  // Neither call may write to the log, since the service_stop line stands for a process that was
  // really signalled.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(status_file("idle")));
  // The request is remembered even for an id without a process or a library entry, so a loop
  // asking later is still told not to restart.
  EXPECT_TRUE(runner->service_stop_requested("idle"));
  EXPECT_TRUE(runner->service_stop_requested("ghost"));
  // Stopping must not invent a handle for a button that never ran as a service in this runner.
  EXPECT_EQ(runner->service_state("idle"), std::nullopt);
}

TEST_F(ServicesTest, StoppingAServiceWhoseProcessEndedKillsNothing) {
  add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  // Covers both ways a pid can be dead: reaped, where the number is free for reuse, and a zombie,
  // where the pid still exists but nothing runs. Both passes share the runner, so the second start
  // also replaces a stopped handle.
  for (bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "reaped" : "a zombie");
    platform::Child child = start_shell("exit 0");
    runner->service_started("svc", child.pid(), "run-1", "api", "exit 0");
    // Waits for the end in both passes first, so that they differ only in whether the process has
    // been reaped.
    ASSERT_TRUE(eventually([&] { return platform::process_gone(child.pid()); }));
    if (reaped) {
      ASSERT_TRUE(child.wait());
    }

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(runner->service_stop("svc"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(status_file("svc")));
    std::optional<ServiceHandle> handle = runner->service_state("svc");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->state, State::Stopped);
    // The exit code stays unknown: nobody reported it through service_exited, and the runner does
    // not make one up.
    EXPECT_EQ(handle->last_exit, std::nullopt);
    EXPECT_EQ(handle->pid, std::nullopt);
    if (!reaped) {
      // Comes after the checks on purpose, since waiting any earlier would turn the zombie case
      // into the reaped one.
      ASSERT_TRUE(child.wait());
    }
  }
}

TEST_F(ServicesTest, StoppingALiveServiceEndsItsWholeProcessGroup) {
  fs::path dir = add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  uint64_t generation = runner->begin_service_supervision("svc");
  // The background sleep belongs to the shell's group but is a separate process; `wait` keeps the
  // shell alive beside it. The pid file is relative and lands in the bundle folder, the shell's
  // working directory.
  const std::string command = "sleep 3600 & echo $! > background.pid; wait";
  platform::Child child = start_shell(command, dir);
  runner->service_started("svc", child.pid(), "run-1", "api", command);

  uint32_t background = 0;
  ASSERT_TRUE(eventually([&] {
    util::Result<std::string> text = util::read_file(dir / "background.pid");
    // The shell creates the file before it writes the number, so a read may find it empty.
    // Requiring the final newline makes sure that no partial pid is parsed.
    if (!text || text->empty() || text->back() != '\n') return false;
    background = static_cast<uint32_t>(std::stoul(*text));
    return true;
  }));
  ASSERT_TRUE(platform::process_alive(background));

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(runner->service_stop("svc"));
  std::string log = ::testing::internal::GetCapturedStderr();
  // Compares a whole line but allows others around it, so the exact wording is pinned without
  // forbidding further output.
  EXPECT_THAT(lines_of(log), ::testing::Contains("[runner] service_stop svc pid=" + std::to_string(child.pid()) +
                                                 " (children-removed, TERM→SIGKILL)"));
  EXPECT_TRUE(platform::process_gone(child.pid()));
  // Polled, unlike the shell itself: service_stop waits for the leader, while the other members of
  // the group may take a moment longer to disappear.
  EXPECT_TRUE(eventually([&] { return platform::process_gone(background); })) << "the group's other process";

  EXPECT_FALSE(fs::exists(status_file("svc")));
  std::optional<ServiceHandle> handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->state, State::Stopped);
  EXPECT_EQ(handle->pid, std::nullopt);
  EXPECT_TRUE(runner->service_stop_requested("svc"));
  // The generation is still the current one, so it is the stop request that prevents the restart
  // here.
  EXPECT_EQ(runner->service_exit_action("svc", generation, std::chrono::steady_clock::now()), kNoRestart);
  util::Result<platform::ExitStatus> status = child.wait();
  ASSERT_TRUE(status);
  // A process ended by a signal has no exit code of its own; `exited` tells the two kinds of
  // ending apart.
  EXPECT_FALSE(status->exited) << "ended by the signal";
}

TEST_F(ServicesTest, StartAndExitAreRecordedInTheHandleAndStatus) {
  add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  const std::string first_command = "sleep 3600; : knb-first";
  platform::Child first = start_shell(first_command);
  runner->service_started("svc", first.pid(), "run-a", "phone", first_command);

  std::optional<ServiceHandle> handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  // The start time is taken from the handle because the test can't know it beforehand. The
  // comparison with status.json below uses the same value, so memory and file must agree on it.
  EXPECT_EQ(*handle, (ServiceHandle{"svc", handle->started_at, State::Running, std::nullopt, first.pid()}));
  EXPECT_THAT(runner->running_services(), ElementsAre(*handle));
  std::optional<RunStatus> status = read_status("svc");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (RunStatus{.button_id = "svc",
                                .run_id = "run-a",
                                .mode = "service",
                                .pid = first.pid(),
                                .started_at = handle->started_at,
                                .state = "running",
                                .exit_code = std::nullopt,
                                .invoked_by = "phone",
                                .command = first_command,
                                .start_ticks = platform::process_start_ticks(first.pid()),
                                .boot_id = platform::boot_id()}));

  // A second start while the first process runs replaces it, and the first tree is killed.
  const std::string second_command = "sleep 3600; : knb-second";
  platform::Child second = start_shell(second_command);
  runner->service_started("svc", second.pid(), "run-b", "phone", second_command);
  // No polling here: service_started must have ended the old tree before it returns, so that two
  // processes of one service do not run side by side afterwards.
  EXPECT_TRUE(platform::process_gone(first.pid()));
  EXPECT_TRUE(platform::process_alive(second.pid()));
  EXPECT_EQ(runner->service_state("svc")->pid, second.pid());

  // The second process is in fact still running. The runner records the exit on the caller's word,
  // with the given code, and does not check the pid first.
  runner->service_exited("svc", 3);
  status = read_status("svc");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "done");
  EXPECT_EQ(status->exit_code, 3);
  EXPECT_EQ(status->run_id, "run-b");
  EXPECT_EQ(status->command, second_command);
  handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->state, State::Stopped);
  EXPECT_EQ(handle->last_exit, 3);
  EXPECT_EQ(handle->pid, std::nullopt);
  EXPECT_TRUE(runner->running_services().empty());

  // Ids that never ran as a service.
  runner->service_exited("never", 1);
  // An exit reported for an unknown id is ignored and must not create a handle.
  EXPECT_EQ(runner->service_state("never"), std::nullopt);
}

// service_state is more than a getter: when it finds the recorded process gone, it turns the
// handle to Stopped and rewrites status.json as done.
TEST_F(ServicesTest, StateCheckRecordsAnExitThatNobodyWatched) {
  add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  const std::string command = "sleep 3600; : knb-unwatched";
  platform::Child child = start_shell(command);
  runner->service_started("svc", child.pid(), "run-1", "api", command);
  ASSERT_EQ(runner->service_state("svc")->state, State::Running);

  // Signals the group directly, bypassing the runner, as if the service had crashed with no
  // supervising loop to report it.
  ASSERT_TRUE(platform::signal_group(child.pid(), SIGKILL));
  ASSERT_TRUE(eventually([&] { return platform::process_gone(child.pid()); }));
  // The child has not been reaped yet, so the check must treat a zombie as ended.
  std::optional<ServiceHandle> handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->state, State::Stopped);
  EXPECT_EQ(handle->last_exit, std::nullopt);
  EXPECT_EQ(handle->pid, std::nullopt);
  std::optional<RunStatus> status = read_status("svc");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "done");
  // Left empty because the code was never reported; a 0 here would pass for a clean end.
  EXPECT_EQ(status->exit_code, std::nullopt);
  ASSERT_TRUE(child.wait());
}

TEST_F(ServicesTest, ServicesLeftRunningByAnEarlierProcessAreTakenBack) {
  add_button("svc");
  add_button("stoppable");
  const std::string command = "sleep 3600; : knb-taken-back";
  const std::string other_command = "sleep 3600; : knb-taken-back-too";
  // The statuses written below hold no start time, so the runner recognises these shells by their
  // command line, which must already be visible when it is created.
  platform::Child svc = start_own_shell(command);
  platform::Child stoppable = start_own_shell(other_command);
  RunStatus written = service_status("svc", svc.pid(), command);
  write_status("svc", written);
  write_status("stoppable", service_status("stoppable", stoppable.pid(), other_command));

  std::shared_ptr<Runner> runner = Runner::create();
  std::optional<ServiceHandle> handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  // A handle taken back from disk has the original start time but no pid; the pid stays in
  // status.json, which later checks and stops read.
  EXPECT_EQ(*handle, (ServiceHandle{"svc", written.started_at, State::Running, std::nullopt, std::nullopt}));
  EXPECT_EQ(runner->running_services().size(), 2u);
  EXPECT_THAT(runner->active_button_ids(), ElementsAre("stoppable", "svc"));
  // Taking a service back must leave its file unchanged, since that still describes the running
  // process.
  EXPECT_EQ(read_status("svc"), written);
  // Nothing supervises a taken-back service.
  EXPECT_FALSE(runner->service_supervision_current("svc", 0));
  EXPECT_EQ(runner->service_exit_action("svc", 0, std::chrono::steady_clock::now()), kNoRestart);

  // Its process ends: the next state check notices.
  ASSERT_TRUE(platform::signal_group(svc.pid(), SIGKILL));
  ASSERT_TRUE(svc.wait());
  handle = runner->service_state("svc");
  ASSERT_TRUE(handle);
  EXPECT_EQ(*handle, (ServiceHandle{"svc", written.started_at, State::Stopped, std::nullopt, std::nullopt}));
  // Only the state changes; run id, pid, start time and command stay as the earlier program wrote
  // them.
  RunStatus done = written;
  done.state = "done";
  EXPECT_EQ(read_status("svc"), done);

  // The other one is stopped through its status.json.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(runner->service_stop("stoppable"));
  // The blank after the number keeps a shorter pid from matching the beginning of a longer one,
  // such as 12 in 123.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[runner] service_stop stoppable pid=" + std::to_string(stoppable.pid()) + " "));
  EXPECT_TRUE(platform::process_gone(stoppable.pid()));
  EXPECT_FALSE(fs::exists(status_file("stoppable")));
  EXPECT_TRUE(runner->running_services().empty());
  ASSERT_TRUE(stoppable.wait());
}

TEST_F(ServicesTest, RunningStatusesOfProcessesThatAreNotOursAreMarkedDone) {
  // A live shell in a session of its own, standing for a process that took over a recorded pid.
  const std::string stranger_command = "sleep 3600; : knb-stranger";
  platform::Child stranger = start_own_shell(stranger_command);
  platform::Child ended = start_shell("exit 0");
  ASSERT_TRUE(ended.wait());

  struct Case {
    std::string id;
    RunStatus status;
  };
  auto with_exit = [](RunStatus status, int32_t code) {
    status.exit_code = code;
    return status;
  };
  auto one_shot = [](RunStatus status) {
    status.mode = "short";
    return status;
  };
  // In turn: a reaped pid, a live process with no recorded command, a live shell with another
  // command, and two pids that name no single process. UINT32_MAX turns into -1 as a signed pid,
  // which kill() takes as every process it may signal. The exit code 7 shows that marking a status
  // done keeps its other fields.
  const Case rewritten[] = {
      {"gone", with_exit(service_status("gone", ended.pid(), stranger_command), 7)},
      {"one-shot", one_shot(service_status("one-shot", stranger.pid(), std::nullopt))},
      {"recycled", service_status("recycled", stranger.pid(), "sleep 3600; : knb-ours-once")},
      {"zero", service_status("zero", 0, stranger_command)},
      {"huge", service_status("huge", UINT32_MAX, stranger_command)},
  };
  for (const Case& c : rewritten) {
    add_button(c.id);
    write_status(c.id, c.status);
  }
  // Statuses that are not "running" are left exactly as they are.
  RunStatus finished = service_status("finished", stranger.pid(), stranger_command);
  // This one names a live shell with its true command, so it would count as ours; the state alone
  // keeps it from being taken back.
  finished.state = "done";
  // Kept as raw text and compared as text, because a status that is cut off or has no state can't
  // be checked through RunStatus.
  const std::pair<std::string, std::string> untouched[] = {
      {"finished", finished.to_json_text()},
      {"broken", "{\"button_id\":\"broken\",\"state\":\"running\""},
      {"no-state",
       R"({"button_id":"no-state","run_id":"r","mode":"service","pid":1,"started_at":"2026-01-01T00:00:00Z"})"},
  };
  for (const auto& [id, text] : untouched) {
    add_button(id);
    ASSERT_TRUE(util::write_file_in_place(status_file(id), text));
  }

  ::testing::internal::CaptureStderr();
  // Creating the runner does all the work here: it reads each status, takes back what is ours and
  // marks the remaining running ones done.
  std::shared_ptr<Runner> runner = Runner::create();
  EXPECT_TRUE(runner->running_services().empty());
  for (const Case& c : rewritten) {
    RunStatus expected = c.status;
    expected.state = "done";
    EXPECT_EQ(read_status(c.id), expected) << c.id;
    EXPECT_EQ(runner->service_state(c.id), std::nullopt) << c.id;
  }
  for (const auto& [id, text] : untouched) EXPECT_EQ(util::read_file(status_file(id)).value(), text) << id;

  // A status that names the stranger's pid with another command never leads to a signal.
  write_status("recycled", service_status("recycled", stranger.pid(), "sleep 3600; : knb-ours-once"));
  // The status was just set back to running, since creating the runner had marked it done. The
  // stop therefore meets a live pid and must be held back by the command alone.
  EXPECT_FALSE(runner->service_stop("recycled"));
  EXPECT_FALSE(runner->service_stop("one-shot"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("service_stop")));
  EXPECT_TRUE(platform::process_alive(stranger.pid()));
  EXPECT_TRUE(platform::is_own_shell_process(stranger.pid(), stranger_command));
}

// A status.json as a one-shot run leaves it while it runs: the shell's pid, start time and boot.
RunStatus run_status_of(const std::string& id, uint32_t pid, uint64_t start_ticks) {
  // Carries the full identity with the current boot id, so a case can make it invalid by changing
  // a single field. The command stays empty, so there is no command line to fall back on.
  return RunStatus{.button_id = id,
                   .run_id = "run-" + id,
                   .mode = "short",
                   .pid = pid,
                   .started_at = util::SystemTime(std::chrono::seconds(1767225600)),
                   .state = "running",
                   .exit_code = std::nullopt,
                   .invoked_by = "api",
                   .command = std::nullopt,
                   .start_ticks = start_ticks,
                   .boot_id = platform::boot_id()};
}

// Polls until the file holds a complete line and returns the pid in it, or 0 if none appears
// within the limit.
uint32_t pid_in(const fs::path& file) {
  uint32_t pid = 0;
  eventually([&] {
    util::Result<std::string> text = util::read_file(file);
    if (!text || text->empty() || text->back() != '\n') return false;
    pid = static_cast<uint32_t>(std::stoul(*text));
    return true;
  });
  return pid;
}

// Creating a runner also clears up one-shot runs whose program has ended: it ends their process
// groups and marks them done, but spares runs whose parent is this very program.
TEST_F(ServicesTest, RunsLeftBehindByAnEndedProgramAreEndedAndRecordedDone) {
  const fs::path dir = home_.root();
  // A shell whose program has gone (its parent is no longer us), and the background child of
  // another whose shell has gone too: what a killed program leaves of its runs.
  platform::Child launcher = start_shell(
      "setsid sh -c 'echo $$ > orphan.pid; exec sleep 3600' & "
      "setsid sh -c 'sleep 3600 & echo $! > rest.pid; echo $$ > leader.pid; while [ ! -e go ]; do sleep 0.02; done' &",
      dir);
  // The launcher puts both sessions in the background and exits at once, which leaves their shells
  // without their original parent.
  ASSERT_TRUE(launcher.wait());
  // `$$` is the pid of the inner shell, and after `exec` the orphan's sleep keeps that number. The
  // leader writes its file only after that of its background child, then waits for the file "go".
  const uint32_t orphan = pid_in(dir / "orphan.pid"), leader = pid_in(dir / "leader.pid"),
                 rest = pid_in(dir / "rest.pid");
  ASSERT_NE(orphan, 0u);
  ASSERT_NE(leader, 0u);
  // Both start times must be read while the processes live; the leader ends as soon as "go"
  // appears, and its start time could not be read after that.
  const std::optional<uint64_t> orphan_ticks = platform::process_start_ticks(orphan);
  const std::optional<uint64_t> leader_ticks = platform::process_start_ticks(leader);
  ASSERT_TRUE(orphan_ticks && leader_ticks);
  home_.write("go", "");
  // Waits until no entry is left at all, so the recorded pid names nothing while its group still
  // holds the background sleep.
  ASSERT_TRUE(eventually([&] { return !platform::process_stat(leader); })) << "the leader has gone";
  // A run this very program still runs: a copy of the program that runs its runs is never hurt.
  platform::Child own = start_shell("sleep 3600");
  const uint64_t own_ticks = platform::process_start_ticks(own.pid()).value();
  // These sessions were opened by the launcher, so start_shell does not know them. The leader's
  // number still addresses its group although the leader itself has ended.
  groups_.insert(groups_.end(), {orphan, leader});

  struct Case {
    std::string id;
    RunStatus status;
    std::string state_after;
  };
  // The pid and start time match a live process, but ticks count from boot, so with another boot
  // id they prove nothing.
  RunStatus other_boot = run_status_of("other-boot", orphan, *orphan_ticks);
  other_boot.boot_id = "another boot";
  // "rest" names a dead leader whose group lives on, and that group must still be ended. "own" and
  // "recycled" share one live process: the first is left running, while the second, one tick off,
  // is marked done without the process being touched.
  const Case cases[] = {
      {"orphan", run_status_of("orphan", orphan, *orphan_ticks), "done"},
      {"rest", run_status_of("rest", leader, *leader_ticks), "done"},
      {"own", run_status_of("own", own.pid(), own_ticks), "running"},
      {"recycled", run_status_of("recycled", own.pid(), own_ticks + 1), "done"},
      {"other-boot", other_boot, "done"},
  };
  for (const Case& c : cases) {
    add_button(c.id);
    write_status(c.id, c.status);
  }

  ::testing::internal::CaptureStderr();
  std::shared_ptr<Runner> runner = Runner::create();
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    RunStatus expected = c.status;
    expected.state = c.state_after;
    EXPECT_EQ(read_status(c.id), expected) << c.id;
  }
  // No polling in these checks: the leftovers must have ended by the time create returns, before
  // the new program starts anything of its own.
  EXPECT_TRUE(platform::process_gone(orphan));
  EXPECT_TRUE(platform::group_gone(leader)) << "the rest of the group went with it";
  EXPECT_TRUE(platform::process_gone(rest));
  EXPECT_TRUE(platform::process_alive(own.pid()));
  EXPECT_THAT(log, HasSubstr("[runner] run run-orphan of orphan outlived the program that started it: ending it"));
  EXPECT_THAT(log, HasSubstr("[runner] run run-rest of rest outlived the program that started it: ending it"));
  // The blanks around the id make this match "own" as a whole word in the log line.
  EXPECT_THAT(log, Not(HasSubstr("of own ")));
  EXPECT_EQ(runner->service_state("orphan"), std::nullopt) << "a run is never taken for a service";
}

// A button may be active as a service and as a one-shot run at once and must be listed only once.
// The ids were added out of order, so the expected lists also prove the sorting.
TEST_F(ServicesTest, ActiveIdsListServicesAndOneShotRunsOnceInOrder) {
  for (const char* id : {"zeta", "alpha", "mid"}) add_button(id);
  std::shared_ptr<Runner> runner = Runner::create();
  platform::Child zeta = start_shell("sleep 3600; : knb-zeta");
  platform::Child alpha = start_shell("sleep 3600; : knb-alpha");
  runner->service_started("zeta", zeta.pid(), "run-z", "api", "sleep 3600; : knb-zeta");
  runner->service_started("alpha", alpha.pid(), "run-a", "api", "sleep 3600; : knb-alpha");
  EXPECT_THAT(runner->active_button_ids(), ElementsAre("alpha", "zeta"));

  // One-shot runs of "alpha" (also a running service) and "mid", held until a file appears.
  asio::io_context runs;
  // Without the work guard, run() could return on the new thread before the first coroutine has
  // been queued.
  auto work = asio::make_work_guard(runs);
  std::thread thread([&] { runs.run(); });
  // A plain int is enough: it is changed on the thread of `runs` alone and read only after join.
  int finished = 0;
  for (const char* id : {"alpha", "mid"}) {
    RunRequest request;
    request.button_id = id;
    // Holds the run open until the test creates the file "release" in the bundle folder, so the
    // runs can be observed in flight without relying on timing.
    request.command = "while [ ! -e release ]; do sleep 0.05; done";
    request.mode = "short";
    request.invoked_by = "test";
    // The lambda copies the runner and the request because the loop's request is gone before the
    // coroutine finishes; `finished` outlives the thread and is taken by reference.
    asio::co_spawn(
        runs,
        [runner, request, &finished]() -> asio::awaitable<void> {
          (void)co_await runner->run_once(request);
          ++finished;
        },
        asio::detached);
  }
  // Both runs are in flight once "mid" is listed and "alpha" has the one-shot run's status.
  ASSERT_TRUE(eventually([&] {
    std::vector<std::string> ids = runner->active_button_ids();
    std::optional<RunStatus> alpha_status = read_status("alpha");
    // "alpha" is listed as a service from the start, so its id alone proves nothing; the mode in
    // its status shows that the one-shot run has begun.
    return std::find(ids.begin(), ids.end(), "mid") != ids.end() && alpha_status && alpha_status->mode == "short";
  }));
  EXPECT_THAT(runner->active_button_ids(), ElementsAre("alpha", "mid", "zeta"));

  for (const char* id : {"alpha", "mid"})
    ASSERT_TRUE(util::write_file_in_place(store::bundle_dir("", id) / "release", ""));
  // Must come before join: as long as the guard exists, run() does not return even when both runs
  // are over.
  work.reset();
  thread.join();
  EXPECT_EQ(finished, 2);
  // "alpha" stays listed because its service process is still alive, although the one-shot run had
  // put its own status over the service's.
  EXPECT_THAT(runner->active_button_ids(), ElementsAre("alpha", "zeta"));
}

TEST_F(ServicesTest, AnEndedServiceProcessLeavesAHistoryRecord) {
  fs::path dir = add_button("svc");
  std::shared_ptr<Runner> runner = Runner::create();
  // The byte 0xff is not valid UTF-8 and could not be stored in JSON as it is. The empty last
  // argument stands for a run without an artifact.
  runner->append_service_log("svc", "run-h", "sleep 1; exit 3", "phone", 3, "out\xff", "err", {});

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "history")) {
    // Looks just for record files, so anything else kept in the history folder does not disturb
    // the count.
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  std::vector<std::string> lines = read_record_lines(files[0]);
  ASSERT_EQ(lines.size(), 1u);
  std::optional<util::Json> parsed = util::parse_json(lines[0]);
  ASSERT_TRUE(parsed);
  const util::Json& record = *parsed;
  EXPECT_EQ(record["run_id"], "run-h");
  EXPECT_EQ(record["button_id"], "svc");
  EXPECT_EQ(record["command"], "sleep 1; exit 3");
  EXPECT_EQ(record["invoked_by"], "phone");
  EXPECT_EQ(record["exit_code"], 3);
  EXPECT_EQ(record["timed_out"], false);
  // The call passes no duration, so 0 is recorded.
  EXPECT_EQ(record["duration_ms"], 0);
  // The bad byte has become U+FFFD, and the error output follows the normal output under a marker
  // line of its own.
  EXPECT_EQ(record["output"], "out\uFFFD\n[stderr]\nerr");
  // Without an artifact the key is left out altogether rather than written as null.
  EXPECT_FALSE(record.contains("artifact"));
}

}  // namespace
}  // namespace runner
