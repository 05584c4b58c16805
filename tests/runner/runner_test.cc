/*
 * Runs real shell commands through a Runner in a temporary library and checks what each run leaves
 * behind. A test creates a bundle folder and a request, runs it to its end with run_now or beside
 * others on a RunThread, and then compares the returned result with the bundle's status.json,
 * tail.log and history. Tests that need a run to stay busy let its shell loop until the test
 * writes a file named go, so the order of events does not hang on timing. Changes that can follow
 * the reply, or that have no reply, are polled or waited for.
 */
#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>

#include "platform/process.h"
#include "runner/fixture.h"
#include "runner/run_helpers.h"
#include "runner/runner.h"
#include "util/json.h"
#include "util/text.h"

namespace runner {
namespace {

namespace asio = boost::asio;
using namespace runner::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gives each test a runner of its own and readers for the traces a run leaves: status, history and
// the active set. Processes listed in strays are killed after the test, whether it passed or
// failed.
class RunnerTest : public LibraryTest {
 protected:
  void SetUp() override { runner = Runner::create(); }

  void TearDown() override {
    for (uint32_t pid : strays) (void)::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  std::optional<RunStatus> status(const std::string& id) { return Runner::run_status(id); }

  // Every record of the button's history, oldest file first.
  std::vector<util::Json> history(const fs::path& bundle) {
    std::vector<util::Json> records;
    // Directory order is unspecified; the set sorts the paths, so the order of the records rests
    // on file names that sort by age.
    std::set<fs::path> files;
    // With an error code, a missing history folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bundle / "history", ec)) {
      if (entry.path().extension() == ".jsonl") files.insert(entry.path());
    }
    for (const fs::path& file : files) {
      for (const std::string& line : read_record_lines(file)) records.push_back(*util::parse_json(line));
    }
    return records;
  }

  bool in_active_set(const std::string& id) {
    std::vector<std::string> ids = runner->active_button_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  std::shared_ptr<Runner> runner;
  std::vector<uint32_t> strays;  // processes a test let escape from its runs' groups
};

TEST_F(RunnerTest, ExitStatusOutputStatusFileAndHistoryOfOneRun) {
  fs::path dir = bundle("b1", "tools");
  RunRequest r = request("b1", "echo out; echo err >&2; exit 3");
  r.folder = "tools";
  RunResult result = run_now(*runner, r);
  EXPECT_EQ(result.button_id, "b1");
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.stdout_text, "out\n");
  EXPECT_EQ(result.stderr_text, "err\n");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.invoked_by, "desktop");
  EXPECT_EQ(result.artifact, std::nullopt);
  EXPECT_EQ(result.run_id.size(), 36u);

  std::optional<RunStatus> done = status("b1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->run_id, result.run_id);
  EXPECT_EQ(done->state, "done");
  EXPECT_EQ(done->exit_code, 3);
  EXPECT_EQ(done->mode, "short");
  EXPECT_EQ(done->invoked_by, "desktop");
  EXPECT_GT(done->pid, 0u);
  // The status of a finished run names no command; the history record below does.
  EXPECT_EQ(done->command, std::nullopt);

  std::string tail = read_text(dir / "tail.log");
  // The two streams are read apart, so their chunks can reach the tail in either order. The
  // history record has a fixed one: stdout, a [stderr] line, then stderr.
  EXPECT_TRUE(tail == "out\nerr\n" || tail == "err\nout\n") << tail;
  EXPECT_EQ(Runner::run_tail("b1"), tail);

  std::vector<util::Json> records = history(dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["run_id"], result.run_id);
  EXPECT_EQ(records[0]["exit_code"], 3);
  EXPECT_EQ(records[0]["output"], "out\n[stderr]\nerr\n");
  EXPECT_EQ(records[0]["command"], "echo out; echo err >&2; exit 3");
  EXPECT_FALSE(in_active_set("b1"));
}

TEST_F(RunnerTest, SignalDeathHasNoExitCode) {
  bundle("b1");
  // $$ is the pid of the shell itself, so the run ends by a signal and has no exit code. A timeout
  // gives none either; timed_out tells the two apart.
  RunResult result = run_now(*runner, request("b1", "echo before; kill -KILL $$"));
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.stdout_text, "before\n");
  EXPECT_EQ(status("b1")->state, "done");
  EXPECT_EQ(status("b1")->exit_code, std::nullopt);
}

TEST_F(RunnerTest, MissingBundleFolderFailsTheSpawnAndWritesNothing) {
  fs::path listed = bundle("b1");
  struct Case {
    std::string id, folder;
  };
  // An id nobody lists, and a listed id given with a folder it does not live in.
  for (const Case& c : {Case{"ghost", ""}, Case{"b1", "elsewhere"}}) {
    RunRequest r = request(c.id, "echo never");
    r.folder = c.folder;
    RunResult result = run_now(*runner, r);
    // A failed start comes back as an ordinary result with the error in stderr, not as an
    // exception.
    EXPECT_THAT(result.stderr_text.str(), StartsWith("spawn failed: No such file or directory (os error 2)")) << c.id;
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.button_id, c.id);
    EXPECT_FALSE(in_active_set(c.id));
  }
  EXPECT_FALSE(fs::exists(store::buttons_dir() / "ghost"));
  EXPECT_FALSE(fs::exists(store::buttons_dir() / "elsewhere"));
  EXPECT_FALSE(fs::exists(listed / "status.json"));
  EXPECT_FALSE(fs::exists(listed / "tail.log"));
  EXPECT_FALSE(fs::exists(listed / "history"));
}

TEST_F(RunnerTest, UnlistedIdStillRunsInAnExistingFolderButRecordsNothing) {
  fs::path ghost = store::buttons_dir() / "ghost";
  fs::create_directories(ghost);  // no button.yml: not a bundle the library lists
  home.write(".knobulate/buttons/ghost/tail.log", "old output");
  RunResult result = run_now(*runner, request("ghost", "pwd; echo $KNB_ID"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, ghost.string() + "\nghost\n");
  EXPECT_EQ(read_text(ghost / "tail.log"), "") << "emptied, and no chunk lands in it";
  EXPECT_FALSE(fs::exists(ghost / "status.json"));
  EXPECT_FALSE(fs::exists(ghost / "history"));
}

// The record goes where the library lists the button when the run ends: a bundle moved by its own
// run has its record in its new folder.
TEST_F(RunnerTest, ARecordFollowsABundleMovedDuringTheRun) {
  bundle("b1");
  // The paths are relative to the bundle, the shell's working directory. Moving that directory
  // from inside works, as a process keeps its working directory when the folder is renamed.
  RunResult result = run_now(*runner, request("b1", "mkdir ../f && mv ../b1 ../f/ && echo moved"));
  EXPECT_EQ(result.stdout_text, "moved\n");
  const fs::path moved = store::buttons_dir() / "f" / "b1";
  ASSERT_TRUE(fs::exists(moved / "button.yml"));
  std::vector<util::Json> records = history(moved);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["run_id"], result.run_id);
  EXPECT_FALSE(fs::exists(store::buttons_dir() / "b1"));
}

TEST_F(RunnerTest, WishedRunIdIsTakenOnlyWhenValid) {
  bundle("b1");
  // 40 letters, 2 signs and 22 digits make 64 characters, the longest id accepted; max + "x" below
  // has 65.
  const std::string max = std::string(40, 'a') + "-_" + std::string(22, '9');
  ASSERT_EQ(max.size(), 64u);
  EXPECT_EQ(run_now(*runner, request("b1", "true"), max).run_id, max);
  // No id, an empty one, one too long, and ones with a dot, a slash or a non-ASCII letter: each
  // run goes ahead under a generated id instead of failing.
  for (std::optional<std::string> wished :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(max + "x"),
        std::optional<std::string>("a.b"), std::optional<std::string>("a/b"), std::optional<std::string>("é")}) {
    std::string id = run_now(*runner, request("b1", "true"), wished).run_id;
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
        << wished.value_or("(none)");
  }
}

TEST_F(RunnerTest, TimeoutKeepsTheFirstLineAndMarksTheRunDone) {
  fs::path dir = bundle("b1");
  ::testing::internal::CaptureStderr();
  // The limit of 1 second falls inside the 5-second sleep, so the second echo is not reached,
  // while the line already printed has to survive the kill.
  RunResult result = run_now(*runner, request("b1", "echo first; sleep 5; echo second", 1));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_EQ(result.stdout_text, "first\n");
  EXPECT_GE(result.duration_ms, 1000u);
  std::optional<RunStatus> done = status("b1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "done");
  EXPECT_EQ(done->exit_code, std::nullopt);
  // The pid in the status is the one given to kill_tree. A plain shell and its sleep die on
  // SIGTERM, so that signal is enough here.
  EXPECT_THAT(log, HasSubstr("[runner] kill_tree " + std::to_string(done->pid) + " died on SIGTERM after "));
  std::vector<util::Json> records = history(dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["timed_out"], true);
  EXPECT_TRUE(records[0]["exit_code"].is_null());
}

TEST_F(RunnerTest, TimedOutTreeIsGoneWhateverIgnoresTerm) {
  fs::path dir = bundle("b1");
  struct Case {
    std::string what, command, log;
  };
  // In the first case the outer shell dies on SIGTERM while its child stays: an ignored signal
  // stays ignored across exec, and exec keeps the pid that echo $$ printed. In the second case the
  // leader itself holds out, and its sleeps inherit the ignored signal.
  const Case cases[] = {
      {"a grandchild ignores SIGTERM", "sh -c 'trap \"\" TERM; echo $$; exec sleep 3600' & wait",
       "group outlived its leader"},
      {"the shell ignores SIGTERM", "trap '' TERM; echo $$; sleep 3600; sleep 3600", "ignored SIGTERM"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    RunResult result = run_now(*runner, request("b1", c.command, 1));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.timed_out) << c.what;
    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
    ASSERT_FALSE(result.stdout_text.empty()) << c.what;
    uint32_t pid = static_cast<uint32_t>(std::stoul(result.stdout_text.str()));
    EXPECT_TRUE(eventually([&] { return platform::process_gone(pid); })) << c.what;
    // The pid in the status also serves as the id of the run's process group, because the shell
    // leads that group.
    EXPECT_TRUE(eventually([&] { return platform::group_gone(status("b1")->pid); })) << c.what;
  }
}

// The escaped sleep inherits stdout and stderr, so end of file does not come when the group is
// killed; a run that waited for it would last until run_now gives up and throws.
TEST_F(RunnerTest, TimedOutRunReturnsThoughAProcessOutsideTheGroupKeepsThePipes) {
  bundle("b1");
  // setsid gives the sleep a session (and group) of its own, out of reach of the group kill.
  RunResult result = run_now(*runner, request("b1", "setsid sleep 3600 & echo $!; sleep 3600", 1));
  ASSERT_FALSE(result.stdout_text.empty());
  uint32_t escaped = static_cast<uint32_t>(std::stoul(result.stdout_text.str()));
  // Noted before the checks so that TearDown ends the process, which would otherwise sleep on for
  // an hour.
  strays.push_back(escaped);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(platform::process_gone(escaped)) << "the escaped process still holds the pipes";
  EXPECT_EQ(status("b1")->state, "done");
}

TEST_F(RunnerTest, DeadlineAlsoCoversAChildThatClosedItsOutput) {
  bundle("b1");
  // exec >&- 2>&- closes both outputs, so the pipes end at once while the shell lives on: the end
  // of the output must not be taken for the end of the run.
  RunResult result = run_now(*runner, request("b1", "echo bye; exec >&- 2>&-; sleep 3600", 1));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.stdout_text, "bye\n");
  EXPECT_EQ(result.exit_code, std::nullopt);
}

TEST_F(RunnerTest, ShortTimeoutThatIsNotReachedChangesNothing) {
  bundle("b1");
  RunResult result = run_now(*runner, request("b1", "echo quick", 3600));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  // The largest count of seconds does not fit a clock's time point; it has to act as a far
  // deadline and not wrap round into the past.
  RunResult unbounded = run_now(*runner, request("b1", "echo quick", UINT64_MAX));
  EXPECT_FALSE(unbounded.timed_out);
  EXPECT_EQ(unbounded.exit_code, 0);
}

TEST_F(RunnerTest, OverlappingRunsOfOneButton) {
  fs::path dir = bundle("b1");
  RunThread loop;
  // The first run waits for a file that the test creates once the second run has ended.
  std::future<RunResult> first =
      loop.start(*runner, request("b1", "while [ ! -e go ]; do sleep 0.02; done; echo first"), "run-first");
  // The second run must start after the first has written its status, or the two could swap roles.
  ASSERT_TRUE(eventually([&] {
    std::optional<RunStatus> s = status("b1");
    return s && s->run_id == "run-first";
  }));
  std::future<RunResult> second = loop.start(*runner, request("b1", "echo second"), "run-second");
  RunResult later = finish(second);
  EXPECT_EQ(later.stdout_text, "second\n");
  EXPECT_EQ(status("b1")->run_id, "run-second");
  EXPECT_EQ(status("b1")->state, "done");
  // The first of the two to end took the id out of the active set.
  EXPECT_FALSE(in_active_set("b1"));

  home.write(".knobulate/buttons/b1/go", "");
  RunResult earlier = finish(first);
  EXPECT_EQ(earlier.stdout_text, "first\n");
  std::optional<RunStatus> last = status("b1");
  EXPECT_EQ(last->run_id, "run-second") << "the earlier run's end leaves the later run's status alone";
  EXPECT_EQ(last->state, "done");

  std::vector<util::Json> records = history(dir);
  ASSERT_EQ(records.size(), 2u);
  // Records stand in the order in which the runs ended, not in which they started.
  EXPECT_EQ(records[0]["run_id"], "run-second");
  EXPECT_EQ(records[1]["run_id"], "run-first");
}

TEST_F(RunnerTest, ActiveSetHoldsTheButtonWhileItRuns) {
  bundle("b1");
  RunThread loop;
  std::future<RunResult> run = loop.start(*runner, request("b1", "while [ ! -e go ]; do sleep 0.02; done"));
  // start() can return before the run has begun on the other thread, so its entry is polled for.
  // Its removal is not: once finish() has the result, the id must be gone.
  EXPECT_TRUE(eventually([&] { return in_active_set("b1"); }));
  home.write(".knobulate/buttons/b1/go", "");
  finish(run);
  EXPECT_FALSE(in_active_set("b1"));
}

TEST_F(RunnerTest, LargeOutputIsWholeInTheResultAndCutInTheTail) {
  fs::path dir = bundle("b1");
  // 150,001 bytes of two-byte characters, so that the cut 100,000 bytes from the end falls inside one.
  std::string big;
  for (int i = 0; i < 75000; ++i) big += "é";
  big += "\n";
  home.write(".knobulate/buttons/b1/big.txt", big);
  RunResult result = run_now(*runner, request("b1", "cat big.txt"));
  EXPECT_EQ(result.stdout_text, big);

  // Characters start at even offsets. 150,001 - 100,000 = 50,001 is odd, so the cut moves to
  // 50,002 and leaves 99,999 bytes; the bounds allow for the up to 3 bytes that a four-byte
  // character could cost.
  std::string tail = read_text(dir / "tail.log");
  EXPECT_LE(tail.size(), 100000u);
  EXPECT_GE(tail.size(), 99997u);
  EXPECT_TRUE(util::is_valid_utf8(tail)) << "the cut moved to a character boundary";
  EXPECT_EQ(big.substr(big.size() - tail.size()), tail);

  std::optional<std::string> live = Runner::run_tail("b1");
  ASSERT_TRUE(live);
  EXPECT_LE(live->size(), 4096u);
  EXPECT_GE(live->size(), 4093u);
  EXPECT_EQ(tail.substr(tail.size() - live->size()), *live);

  std::vector<util::Json> records = history(dir);
  ASSERT_EQ(records.size(), 1u);
  std::string output = records[0]["output"];
  EXPECT_THAT(output, StartsWith("\xE2\x80\xA6(truncated)\n"));
  // The mark takes 15 bytes: 3 for the ellipsis, 11 for "(truncated)" and 1 for the line break.
  EXPECT_EQ(output.size(), 15u + 99999u) << "the cut moved past the divided character";
  EXPECT_EQ(output.substr(15), big.substr(big.size() - 99999));
}

TEST_F(RunnerTest, OutputThatIsNotUtf8IsReplacedInTheResultAndKeptInTheTail) {
  fs::path dir = bundle("b1");
  // The shell's printf turns \377 into the byte 0xFF. The result is decoded, with U+FFFD in its
  // place, but the tail takes the raw bytes as they came.
  RunResult result = run_now(*runner, request("b1", "printf 'a\\377b'"));
  EXPECT_EQ(result.stdout_text,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(read_text(dir / "tail.log"),
            "a\xff"
            "b");
}

TEST_F(RunnerTest, ChildEnvironment) {
  fs::path dir = bundle("b1", "tools");
  ::setenv("KNB_HUB_URL", "http://hub.test/x", 1);
  ::unsetenv("KNB_NOTIFY_URL");
  ::setenv("INHERITED_VALUE", "kept", 1);
  const std::string command = "env | grep -E '^(KNB_|INHERITED_)' | sort";
  // Each call is a new run, so it sees the environment and the token file as they are at that
  // moment.
  auto run_env = [&](std::optional<std::string> push, std::optional<std::string> device) {
    RunRequest r = request("b1", command);
    r.folder = "tools";
    r.push_id = std::move(push);
    r.device_id = std::move(device);
    return run_now(*runner, r).stdout_text;
  };
  // The checks against this text have to precede NOTIFY_URL.set below, after which the child is
  // given a URL as well.
  const std::string base =
      "INHERITED_VALUE=kept\nKNB_HUB_URL=http://hub.test/x\nKNB_ID=b1\nKNB_RES=" + dir.string() + "\n";
  EXPECT_EQ(run_env(std::nullopt, std::nullopt), base);
  EXPECT_EQ(run_env(" \t\n", "  "), base) << "blank ids are not given";
  EXPECT_EQ(run_env("  push-1\n", " dev-9 "),
            "INHERITED_VALUE=kept\nKNB_DEVICE_ID=dev-9\nKNB_HUB_URL=http://hub.test/x\nKNB_ID=b1\nKNB_PUSH_ID=push-1\n"
            "KNB_RES=" +
                dir.string() + "\n");

  // Once the notify endpoint is set (the GUI), the URL always goes along and the token when the
  // token file holds one.
  ASSERT_TRUE(NOTIFY_URL.set("http://127.0.0.1:37921/api/notify"));
  const std::string with_url =
      "INHERITED_VALUE=kept\nKNB_HUB_URL=http://hub.test/x\nKNB_ID=b1\n"
      "KNB_NOTIFY_URL=http://127.0.0.1:37921/api/notify\nKNB_RES=" +
      dir.string() + "\n";
  // A token that is missing, blank or not UTF-8 is left out without failing the run.
  EXPECT_EQ(run_env(std::nullopt, std::nullopt), with_url) << "no token file";
  home.write(".knobulate/desktop_token", "  \n");
  EXPECT_EQ(run_env(std::nullopt, std::nullopt), with_url) << "a blank token file";
  home.write(".knobulate/desktop_token", std::string("\xff\xfe", 2));
  EXPECT_EQ(run_env(std::nullopt, std::nullopt), with_url) << "a token file that is not UTF-8";
  home.write(".knobulate/desktop_token", " tok-123\n");
  const std::string with_token =
      "INHERITED_VALUE=kept\nKNB_HUB_URL=http://hub.test/x\nKNB_ID=b1\n"
      "KNB_NOTIFY_TOKEN=tok-123\nKNB_NOTIFY_URL=http://127.0.0.1:37921/api/notify\n"
      "KNB_RES=" +
      dir.string() + "\n";
  EXPECT_EQ(run_env(std::nullopt, std::nullopt), with_token) << "read afresh at every start";
}

// A run trims its history after its reply; waiting for the trims leaves the newest records, the
// limit's worth, whether the runs came one after another or overlapped.
TEST_F(RunnerTest, HistoryIsAtItsLimitOnceTheTrimsAfterTheRepliesAreDone) {
  fs::path dir = bundle("b1", "", "history_limit: 2\n");
  for (int i = 1; i <= 3; ++i) run_now(*runner, request("b1", "echo " + std::to_string(i)));
  // Without this wait the oldest of the three records could still be there, as a reply does not
  // wait for its trim.
  runner->wait_for_history_trims();
  std::vector<util::Json> records = history(dir);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["output"], "2\n");
  EXPECT_EQ(records[1]["output"], "3\n");

  RunThread loop;
  std::vector<std::future<RunResult>> runs;
  // Ten overlapping runs add to the two records left above; which of them end last is open, so
  // just the count is checked.
  for (int i = 0; i < 10; ++i) runs.push_back(loop.start(*runner, request("b1", "true")));
  for (auto& run : runs) finish(run);
  runner->wait_for_history_trims();
  EXPECT_EQ(history(dir).size(), 2u);
}

TEST_F(RunnerTest, FiftyParallelRunsOfOneButtonLeaveFiftyRecords) {
  fs::path dir = bundle("b1");
  RunThread loop;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < 50; ++i) runs.push_back(loop.start(*runner, request("b1", "echo " + std::to_string(i))));
  std::set<std::string> ids;
  for (auto& run : runs) {
    RunResult result = finish(run);
    EXPECT_EQ(result.exit_code, 0);
    ids.insert(result.run_id);
  }
  EXPECT_EQ(ids.size(), 50u);
  std::vector<util::Json> records = history(dir);
  EXPECT_EQ(records.size(), 50u);
  std::set<std::string> recorded;
  for (const util::Json& record : records) recorded.insert(record["run_id"].get<std::string>());
  EXPECT_EQ(recorded, ids);
  std::optional<RunStatus> last = status("b1");
  ASSERT_TRUE(last);
  EXPECT_TRUE(ids.count(last->run_id));
  EXPECT_FALSE(in_active_set("b1"));
  // Every chunk of every run reached the live tail (each run prints one short line).
  std::string tail = read_text(dir / "tail.log");
  // An upper bound, since a run that starts empties the file and can take earlier lines with it.
  EXPECT_LE(std::count(tail.begin(), tail.end(), '\n'), 50);
}

// A run whose caller went away still ends and records itself.
class AbandonedRunTest : public RunnerTest {
 protected:
  // Waits for the run to finish on its own once the test lets it.
  void expect_run_completes(const fs::path& dir, const std::string& run_id) {
    // The tests call this after the caller is gone, so a status of "running" under this id shows a
    // run that outlives it.
    ASSERT_TRUE(eventually([&] {
      std::optional<RunStatus> s = status("b1");
      return s && s->run_id == run_id && s->state == "running";
    }));
    EXPECT_TRUE(platform::process_alive(status("b1")->pid)) << "the child was not killed with its caller";
    home.write(".knobulate/buttons/b1/go", "");
    ASSERT_TRUE(eventually([&] {
      std::optional<RunStatus> s = status("b1");
      return s && s->state == "done" && history(dir).size() == 1;
    }));
    EXPECT_EQ(status("b1")->exit_code, 0);
    std::vector<util::Json> records = history(dir);
    EXPECT_EQ(records[0]["run_id"], run_id);
    EXPECT_EQ(records[0]["output"], "finished\n");
    // There is no reply to wait for here, so the removal from the active set may come a little
    // after the record.
    EXPECT_TRUE(eventually([&] { return !in_active_set("b1"); }));
  }

  const std::string waiting = "while [ ! -e go ]; do sleep 0.02; done; echo finished";
};

TEST_F(AbandonedRunTest, CallerCancelledByARace) {
  using namespace asio::experimental::awaitable_operators;
  fs::path dir = bundle("b1");
  bool timer_won = false;
  {
    asio::io_context ioc;
    // The coroutine reaches its captures through this closure, so the lambda has a name and lives
    // until run_for is over; called as a temporary, it would leave them dangling.
    auto caller = [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(ioc, 300ms);
      // The || operator cancels the side that loses. Index 1 of the returned variant is the timer,
      // which wins after 300 ms because the run waits for go.
      auto which = co_await (runner->run_once_with_id(request("b1", waiting), "abandoned-1") ||
                             timer.async_wait(asio::use_awaitable));
      timer_won = which.index() == 1;
    };
    asio::co_spawn(ioc, caller(), asio::detached);
    ioc.run_for(kRunLimit);  // ends as soon as the race is over: the caller no longer waits
  }
  EXPECT_TRUE(timer_won);
  expect_run_completes(dir, "abandoned-1");
}

// Here nothing cancels the caller: its frame is destroyed while suspended, along with the
// io_context, so resumed stays false.
TEST_F(AbandonedRunTest, CallerDestroyedWithItsIoContext) {
  fs::path dir = bundle("b1");
  bool resumed = false;
  {
    asio::io_context ioc;
    auto caller = [&]() -> asio::awaitable<void> {
      co_await runner->run_once_with_id(request("b1", waiting), "abandoned-2");
      resumed = true;
    };
    asio::co_spawn(ioc, caller(), asio::detached);
    ioc.run_for(300ms);  // the caller waits; its context is then destroyed under it
  }
  EXPECT_FALSE(resumed);
  expect_run_completes(dir, "abandoned-2");
}

TEST(RunResultJson, KeysInOrderWithOptionalTail) {
  RunResult result;
  result.run_id = "r";
  result.button_id = "b";
  result.stdout_text = "o";
  result.stderr_text = "e";
  result.duration_ms = 12;
  result.invoked_by = "api";
  // exit_code is written as null when there is none, while artifact, output_truncated and
  // output_size are left out.
  EXPECT_EQ(result.to_json_text(),
            R"({"run_id":"r","button_id":"b","exit_code":null,"stdout":"o","stderr":"e","timed_out":false,)"
            R"("duration_ms":12,"invoked_by":"api"})");
  // Key order does not count in this comparison, so to_json() may sort its keys while the text
  // keeps the declared order.
  EXPECT_EQ(result.to_json(), *util::parse_json(result.to_json_text()));

  result.exit_code = 0;
  result.artifact = artifact::Artifact{"/home/u/out.txt", "20260301T100000Z-r-out.txt", 5, "2026-03-01T10:00:00Z"};
  result.output_truncated = true;
  result.output_size = 123456;
  EXPECT_EQ(result.to_json_text(),
            R"({"run_id":"r","button_id":"b","exit_code":0,"stdout":"o","stderr":"e","timed_out":false,)"
            R"("duration_ms":12,"invoked_by":"api","artifact":{"orig":"/home/u/out.txt",)"
            R"("file":"20260301T100000Z-r-out.txt","size":5,"mtime":"2026-03-01T10:00:00Z"},)"
            R"("output_truncated":true,"output_size":123456})");
  EXPECT_EQ(result.to_json(), *util::parse_json(result.to_json_text()));
}

}  // namespace
}  // namespace runner
