/*
 * Checks how a run's status record and live output are written, read back and cut, and how a run's
 * process group is killed. The record is tried first as plain text, through to_json_text and
 * parse. The file tests then pass the same sample through a bundle directory and compare the bytes
 * on disk with to_json_text. The tail tests write tail.log themselves and look at what the runner
 * appends or returns. The kill tests start real shell commands, capture stderr around kill_tree
 * and wait for the child afterwards, so the kill meets a leader nobody has collected yet.
 */
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/process.h"
#include "runner/fixture.h"
#include "runner/run_files.h"
#include "runner/runner.h"
#include "util/time.h"

namespace runner {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace runner::testing;

// A run still in progress: exit_code, command, start_ticks and boot_id are left unset, and tests
// fill them in when they need a finished or fuller record.
RunStatus sample_status() {
  RunStatus status;
  status.button_id = "b1";
  status.run_id = "r-1";
  status.mode = "short";
  status.pid = 4242;
  status.started_at = *util::parse_rfc3339("2026-03-01T10:00:00.12Z");
  status.state = "running";
  status.invoked_by = "desktop";
  return status;
}

TEST(RunStatusJson, WritesCompactKeysInOrder) {
  RunStatus status = sample_status();
  // The unset fields are treated differently: exit_code is written as null, while command,
  // start_ticks and boot_id leave no key at all. The fraction .12 comes out padded to three
  // digits, as .120.
  EXPECT_EQ(status.to_json_text(),
            R"({"button_id":"b1","run_id":"r-1","mode":"short","pid":4242,"started_at":"2026-03-01T10:00:00.120Z",)"
            R"("state":"running","exit_code":null,"invoked_by":"desktop"})");
  // Now the optional fields are set and the start falls on a whole second, so the time is written
  // with no fraction and the three extra keys follow invoked_by.
  status.state = "done";
  status.exit_code = -3;
  status.started_at = *util::parse_rfc3339("2026-03-01T10:00:00Z");
  status.command = "sleep 1";
  status.start_ticks = 987654;
  status.boot_id = "6a1e-boot";
  EXPECT_EQ(status.to_json_text(),
            R"({"button_id":"b1","run_id":"r-1","mode":"short","pid":4242,"started_at":"2026-03-01T10:00:00Z",)"
            R"("state":"done","exit_code":-3,"invoked_by":"desktop","command":"sleep 1","start_ticks":987654,)"
            R"("boot_id":"6a1e-boot"})");
  // The round trip compares whole records, so a field that is written but not read back, or read
  // differently, fails here.
  util::Result<RunStatus> back = RunStatus::parse(status.to_json_text());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, status);
}

TEST(RunStatusJson, ReadsKeysInAnyOrderWithDefaults) {
  // The unknown key "extra" holds a nested "pid" of the wrong type, which must not be taken for
  // the record's own pid. The text also ends in a blank after the closing brace, and the time uses
  // a numeric offset in place of Z.
  util::Result<RunStatus> status = RunStatus::parse(
      R"({"extra":[1,{"pid":"x"}],"started_at":"2026-03-01T10:00:00.5+00:00","pid":7,"mode":"scheduled",)"
      R"("run_id":"r","button_id":"b"} )");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "");
  EXPECT_EQ(status->invoked_by, "");
  EXPECT_EQ(status->exit_code, std::nullopt);
  EXPECT_EQ(status->command, std::nullopt);
  EXPECT_EQ(status->pid, 7u);
  EXPECT_EQ(util::format_rfc3339(status->started_at, util::UtcSuffix::kZ), "2026-03-01T10:00:00.500Z");
}

TEST(RunStatusJson, RefusesMalformedRecords) {
  // The required fields except pid, without braces. A case built on it has to add a valid pid
  // unless pid is what it tests, or the missing pid would be a second reason to refuse the text.
  const std::string base = R"("button_id":"b","run_id":"r","mode":"short","started_at":"2026-03-01T10:00:00Z")";
  struct Case {
    std::string text;
    std::string error_part;
  };
  // Number cases sit just past the type's range: 4294967296 is one more than a 32-bit unsigned pid
  // holds, and 2147483648 one more than a signed 32-bit exit code. Where the expected part is a
  // bare field name, the test asks just that the error mentions the field.
  const Case cases[] = {
      {"{" + base + "}", "missing field `pid`"},
      {R"({"run_id":"r","mode":"m","pid":1,"started_at":"2026-03-01T10:00:00Z"})", "missing field `button_id`"},
      {R"({"button_id":"b","run_id":"r","mode":"m","pid":1})", "missing field `started_at`"},
      {"{" + base + R"(,"pid":1,"pid":2})", "duplicate field `pid`"},
      {"{" + base + R"(,"pid":1,"state":"a","state":"b"})", "duplicate field `state`"},
      {"{" + base + R"(,"pid":-1})", "pid"},
      {"{" + base + R"(,"pid":4294967296})", "pid"},
      {"{" + base + R"(,"pid":1.5})", "pid"},
      {"{" + base + R"(,"pid":"12"})", "pid"},
      {"{" + base + R"(,"pid":1,"exit_code":2147483648})", "exit_code"},
      {"{" + base + R"(,"pid":1,"exit_code":"0"})", "exit_code"},
      {"{" + base + R"(,"pid":1,"state":null})", "state"},
      {"{" + base + R"(,"pid":1,"start_ticks":-5})", "start_ticks"},
      {"{" + base + R"(,"pid":1,"start_ticks":"5"})", "start_ticks"},
      {"{" + base + R"(,"pid":1,"boot_id":7})", "boot_id"},
      {R"({"button_id":"b","run_id":"r","mode":"m","pid":1,"started_at":"yesterday"})", "started_at"},
      {"[1]", "expected a map"},
      {"{" + base, "not JSON"},
      {"", "not JSON"},
  };
  for (const Case& c : cases) {
    util::Result<RunStatus> status = RunStatus::parse(c.text);
    ASSERT_FALSE(status) << c.text;
    EXPECT_THAT(status.error(), HasSubstr(c.error_part)) << c.text;
  }
  // The largest and smallest values that fit are read.
  util::Result<RunStatus> edge = RunStatus::parse("{" + base + R"(,"pid":4294967295,"exit_code":-2147483648})");
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->pid, UINT32_MAX);
  EXPECT_EQ(edge->exit_code, INT32_MIN);
}

class StatusFileTest : public LibraryTest {};

TEST_F(StatusFileTest, FindsTheListedBundleAndOnlyIt) {
  // The second argument is the folder above the bundle, so the lookup by id has to find a bundle
  // that is not directly under the buttons directory.
  fs::path tools = bundle("ping", "tools");
  EXPECT_EQ(status_path_for("ping"), tools / "status.json");
  EXPECT_EQ(status_path_for("nope"), std::nullopt);

  RunStatus status = sample_status();
  status.button_id = "nope";
  write_status_for("nope", status);  // not listed: nothing is written anywhere
  EXPECT_FALSE(fs::exists(store::buttons_dir() / "nope"));
  EXPECT_EQ(Runner::run_status("nope"), std::nullopt);

  // The record's own button_id is changed along with the id passed in, because the file's text and
  // the records read back are compared with this object.
  status.button_id = "ping";
  write_status_for("ping", status);
  EXPECT_EQ(read_text(tools / "status.json"), status.to_json_text());
  EXPECT_EQ(Runner::run_status("ping"), status);
  EXPECT_EQ(Runner::status_of("ping", "r-1"), status);
  // A status file holds one run, so asking for another run id gives nothing even though the button
  // has a status. The next check shows that letter case counts.
  EXPECT_EQ(Runner::status_of("ping", "r-2"), std::nullopt);
  EXPECT_EQ(Runner::status_of("ping", "R-1"), std::nullopt);

  // A later write replaces the file whole, also with a shorter text.
  status.run_id = "r";
  // Both changes shorten the text. If the file were overwritten in place without being cut, the
  // tail of the longer record would remain and the comparison would fail.
  status.invoked_by = "";
  write_status_for("ping", status);
  EXPECT_EQ(read_text(tools / "status.json"), status.to_json_text());
}

TEST_F(StatusFileTest, UnreadableOrBrokenFilesCountAsNoStatus) {
  fs::path dir = bundle("b1");
  // Three ways to be unusable: text that is not JSON, JSON without the required fields, and a
  // record with all required fields whose button_id contains a byte that is not UTF-8.
  for (std::string content : {std::string("{"), std::string(R"({"button_id":"b1"})"),
                              std::string("{\"button_id\":\"b\xff\",\"run_id\":\"r\",\"mode\":\"m\",\"pid\":1,"
                                          "\"started_at\":\"2026-03-01T10:00:00Z\"}")}) {
    home.write(".knobulate/buttons/b1/status.json", content);
    EXPECT_EQ(Runner::run_status("b1"), std::nullopt) << content;
  }
  fs::remove(dir / "status.json");
  EXPECT_EQ(Runner::run_status("b1"), std::nullopt);
}

// Finishing a run's status touches only a file that still names that run, whatever became of its
// text meanwhile.
TEST_F(StatusFileTest, FinishingMarksOnlyTheRunsOwnStatusDone) {
  const fs::path file = bundle("b1") / "status.json";
  const RunStatus running = sample_status();
  // The expected result differs from the running record in state and exit code alone, so the text
  // comparison also proves that finishing leaves the other fields as they were.
  RunStatus done = running;
  done.state = "done";
  done.exit_code = 3;

  detail::write_status_file(file, running);  // as the run left it
  EXPECT_TRUE(detail::finish_status_file(file, running, 3));
  EXPECT_EQ(read_text(file), done.to_json_text());

  // The same run's status written out another way: its fields are read, and kept.
  RunStatus edited = running;
  // The file's invoked_by now differs from the record passed to finish_status_file. The expected
  // text keeps "someone else", which shows that the fields come from the file and not from the
  // argument. The indented dump makes sure the match does not depend on identical bytes.
  edited.invoked_by = "someone else";
  util::Json spread = util::parse_json(edited.to_json_text()).value();
  home.write(".knobulate/buttons/b1/status.json", spread.dump(2));
  EXPECT_TRUE(detail::finish_status_file(file, running, 3));
  edited.state = "done";
  edited.exit_code = 3;
  EXPECT_EQ(read_text(file), edited.to_json_text());

  // A later run's status, or none that can be read: left as it is.
  RunStatus later = running;
  later.run_id = "r-2";
  for (const std::string& text : {later.to_json_text(), std::string("{"), std::string("\xff")}) {
    home.write(".knobulate/buttons/b1/status.json", text);
    EXPECT_FALSE(detail::finish_status_file(file, running, 3)) << text;
    EXPECT_EQ(read_text(file), text);
  }
  // With no file there is nothing to finish: the call returns false and must not create one.
  fs::remove(file);
  EXPECT_FALSE(detail::finish_status_file(file, running, 3));
  EXPECT_FALSE(fs::exists(file));
}

class LiveTailTest : public LibraryTest {};

TEST_F(LiveTailTest, TailIsCutBackOnlyWhenAnAppendTakesItPastTheLimit) {
  fs::path dir = bundle("b1", "tools");
  const fs::path tail = dir / "tail.log";
  struct Case {
    std::string what, before, chunk, after;
  };
  // With the one-byte chunk this makes 100,000 bytes, which is the limit. One more byte in front
  // gives 100,001, so exactly one is cut. In the last case 2 + 2 + 99,997 + 1 = 100,002, so "ab"
  // goes and the two-byte character behind it stays whole.
  const std::string x99999(99999, 'x');
  const Case cases[] = {
      {"exactly the limit stays whole", x99999, "y", x99999 + "y"},
      {"one byte over loses the first byte", "a" + x99999, "y", x99999 + "y"},
      // The cut falls between the two bytes of "é": the continuation byte goes too.
      {"a divided character is dropped", "\xC3\xA9" + x99999, "y", x99999 + "y"},
      {"a whole character at the cut stays", "ab\xC3\xA9" + std::string(99997, 'x'), "y",
       "\xC3\xA9" + std::string(99997, 'x') + "y"},
  };
  for (const Case& c : cases) {
    home.write(".knobulate/buttons/tools/b1/tail.log", c.before);
    Runner::append_tail("b1", c.chunk);
    std::string after = read_text(tail);
    // Sizes are compared first, and the texts through a plain truth check, so a failure reports
    // two numbers and the case name without printing two texts of about 100,000 bytes.
    EXPECT_EQ(after.size(), c.after.size()) << c.what;
    EXPECT_TRUE(after == c.after) << c.what;
  }
  // A missing file is created; an id the library does not list drops the chunk.
  fs::remove(tail);
  Runner::append_tail("b1", "first");
  EXPECT_EQ(read_text(tail), "first");
  Runner::append_tail("ghost", "lost");
  EXPECT_FALSE(fs::exists(store::buttons_dir() / "ghost"));
}

TEST_F(LiveTailTest, RunTailStartsAtACharacterBoundary) {
  bundle("b1");
  EXPECT_EQ(Runner::run_tail("b1"), std::nullopt) << "no tail.log yet";
  EXPECT_EQ(Runner::run_tail("ghost"), std::nullopt);
  struct Case {
    std::string what, content, tail;
  };
  // With the final "z" this fills the 4,096-byte piece exactly, so "ab" in front of it falls
  // outside. The ill-formed case is also 4,096 bytes long (4,000 + 1 + 95), but its bad byte
  // becomes a three-byte replacement character, so the returned text has 4,098 bytes.
  const std::string x4095(4095, 'x');
  const Case cases[] = {
      {"short file whole", "hello", "hello"},
      {"last 4,096 bytes", "ab" + x4095 + "z", x4095 + "z"},
      // The piece begins with the last byte of "é".
      {"piece begins inside a character", "\xC3\xA9" + std::string(4094, 'x') + "z", std::string(4094, 'x') + "z"},
      // Three-byte "€" divided after its first byte: two continuation bytes are skipped.
      {"three-byte character", "\xE2\x82\xAC" + std::string(4093, 'x') + "z", std::string(4093, 'x') + "z"},
      // Ill-formed beyond the first bytes: the whole piece with replacement characters.
      {"ill-formed inside", std::string(4000, 'x') + "\xff" + std::string(95, 'y'),
       std::string(4000, 'x') + "\xEF\xBF\xBD" + std::string(95, 'y')},
  };
  for (const Case& c : cases) {
    home.write(".knobulate/buttons/b1/tail.log", c.content);
    EXPECT_EQ(Runner::run_tail("b1"), c.tail) << c.what;
  }
}

TEST(RunIds, OnlyShortIdsOfLettersDigitsDashAndUnderscore) {
  // Sixty-four characters is the longest id accepted; the refused list adds one more to it, and
  // also tries the empty id.
  const std::string max(64, 'a');
  for (std::string ok : {max, std::string("A-z_0-9"), std::string("x")}) EXPECT_TRUE(is_valid_run_id(ok)) << ok;
  for (std::string bad : {std::string(), max + "a", std::string("a.b"), std::string("a/b"), std::string("é"),
                          std::string("a b"), std::string("a\nb")}) {
    EXPECT_FALSE(is_valid_run_id(bad)) << bad;
  }
}

TEST(DecodeOutput, ReplacesOnlyIllFormedSequences) {
  EXPECT_EQ(decode_child_output("héllo\n"), "héllo\n");
  // The literal is split after \xff because a following "b" is itself a hex digit and would be
  // read as part of the escape.
  EXPECT_EQ(decode_child_output(std::string("a\xff"
                                            "b",
                                            3)),
            "a\xEF\xBF\xBD"
            "b");
  // A NUL byte is valid text and must survive. The explicit length is needed on both sides, since
  // a string built from the bare literal would end at the NUL and be empty.
  EXPECT_EQ(decode_child_output(std::string("\0x", 2)), std::string("\0x", 2));
}

// --- Killing a process group -------------------------------------------------------------------------

class KillTreeTest : public ::testing::Test {
 protected:
  // Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
  // value. The pid is noted as a group id before the child is handed over, so TearDown can reach
  // the group even if the test stops early.
  platform::Child spawn(const std::string& command, bool piped = false) {
    platform::SpawnOptions options = platform::shell_command(command);
    options.pipe_stdout = piped;
    util::Result<platform::Child> child = platform::spawn(ioc_.get_executor(), options);
    if (!child) throw std::runtime_error(child.error());
    groups_.push_back(child->pid());
    return std::move(*child);
  }
  void TearDown() override {
    // Sent whether or not the test already killed the group; the result is dropped because the
    // group may well be gone.
    for (uint32_t group : groups_) (void)platform::signal_group(group, SIGKILL);
  }

  // Children take their executor from this context, but no test runs it. It outlives them, as each
  // child is a local of a test body.
  boost::asio::io_context ioc_;
  std::vector<uint32_t> groups_;
};

TEST_F(KillTreeTest, ChildThatDiesOnTermIsNotWaitedForNorSaidToIgnoreIt) {
  // With exec the sleep replaces the shell, so the group's leader is a process that SIGTERM ends
  // at once.
  platform::Child child = spawn("exec sleep 3600");
  ::testing::internal::CaptureStderr();
  Runner::kill_tree(child.pid());
  std::string log = ::testing::internal::GetCapturedStderr();
  // Its zombie still answers the null signal; the probe must see through that.
  EXPECT_THAT(log, HasSubstr("[runner] kill_tree " + std::to_string(child.pid()) + " died on SIGTERM after "));
  EXPECT_THAT(log, Not(HasSubstr("ignored")));
  EXPECT_THAT(log, Not(HasSubstr("SIGKILL")));
  util::Result<platform::ExitStatus> status = child.wait();
  ASSERT_TRUE(status);
  // SIGTERM as the cause of death confirms what the log says: no SIGKILL was needed.
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST_F(KillTreeTest, LeaderThatIgnoresTermGetsKillAfterTheGrace) {
  // The loop keeps the shell alive when a single sleep ends. "ready" is printed after the trap is
  // set, so output on the pipe means SIGTERM is already being ignored; a kill sent earlier could
  // end the shell and test nothing.
  platform::Child child = spawn("trap '' TERM; echo ready; while :; do sleep 1; done", true);
  std::optional<platform::ReadPipe> out = child.take_stdout();
  ASSERT_TRUE(eventually([&] { return out->readable_now(); })) << "the trap must be set before the kill";
  ::testing::internal::CaptureStderr();
  Runner::kill_tree(child.pid());
  std::string log = ::testing::internal::GetCapturedStderr();
  // MatchesRegex has to match the whole captured text, so this also rules out any other line, such
  // as one saying the leader died on SIGTERM.
  EXPECT_THAT(log, ::testing::MatchesRegex("\\[runner\\] kill_tree [0-9]+ ignored SIGTERM \\([0-9]+ms\\) — SIGKILL\n"));
  util::Result<platform::ExitStatus> status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // Polled, because other members of the group may take a moment longer to disappear than the
  // leader.
  EXPECT_TRUE(eventually([&] { return platform::group_gone(child.pid()); }));
}

// An ignored signal stays ignored across exec, so the grandchild's sleep still survives SIGTERM
// after replacing its shell. The outer shell has no trap and stays in wait until the signal ends
// it, leaving a group without a living leader.
TEST_F(KillTreeTest, MembersThatOutliveTheLeaderAreKilledToo) {
  // The grandchild ignores SIGTERM and says so; the shell itself dies on it.
  platform::Child child = spawn("sh -c 'trap \"\" TERM; echo ready; exec sleep 3600' & wait", true);
  std::optional<platform::ReadPipe> out = child.take_stdout();
  ASSERT_TRUE(eventually([&] { return out->readable_now(); }));
  ::testing::internal::CaptureStderr();
  Runner::kill_tree(child.pid());
  std::string log = ::testing::internal::GetCapturedStderr();
  const std::string pid = std::to_string(child.pid());
  // Both lines are expected: the leader's death on SIGTERM must not end the work while the group
  // still has a living member.
  EXPECT_THAT(log, HasSubstr("[runner] kill_tree " + pid + " died on SIGTERM after "));
  EXPECT_THAT(log, HasSubstr("[runner] kill_tree " + pid + " group outlived its leader ("));
  EXPECT_TRUE(eventually([&] { return platform::group_gone(child.pid()); }));
  // Called after the group check, so that check had to succeed before this test had collected the
  // leader.
  ASSERT_TRUE(child.wait());
}

}  // namespace
}  // namespace runner
