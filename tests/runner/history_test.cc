/*
 * Checks how runs are kept in a button's history folder, from the text of one record to the
 * trimming of whole folders. The first cases give plain values to the text and planning functions.
 * HistoryTest lays out monthly record files, artifacts and spooled outputs by hand and trims them,
 * and AppendLogTest lets a Runner write the records. A record is the link to its artifact and
 * spool, so a trim has to take these along with it and leave those of the records it keeps.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "run_output/run_output.h"
#include "runner/fixture.h"
#include "runner/run_helpers.h"
#include "runner/runner.h"
#include "store/temporary_files.h"
#include "util/json.h"

namespace runner {
namespace {

using namespace runner::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The ellipsis takes 3 bytes in UTF-8, "(truncated)" 11 and the line feed 1, which makes the 15
// checked below.
const std::string kPrefix = "\xE2\x80\xA6(truncated)\n";

TEST(MergedOutput, StderrMarkerOnlyWhenThereIsStderr) {
  struct Case {
    std::string out, err, merged;
  };
  // A line feed is put before the marker just when stdout has text that does not end in one. Empty
  // stdout starts directly with the marker, and without stderr the text stays as it is.
  const Case cases[] = {
      {"line", "oops\n", "line\n[stderr]\noops\n"},
      {"line\n", "", "line\n"},
      {"line", "", "line"},
      {"", "oops", "[stderr]\noops"},
      {"a\n", "b", "a\n[stderr]\nb"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(merged_run_output(c.out, c.err), c.merged) << c.out << "|" << c.err;
}

TEST(CapLogTail, CutsAtACharacterBoundaryAfterThePrefix) {
  EXPECT_EQ(kPrefix.size(), 15u);
  const std::string exact(100000, 'x');
  EXPECT_EQ(cap_log_tail_n(exact, 100000), exact);
  const std::string over = "y" + exact;
  // The limit counts the kept tail and not the prefix: 100001 bytes lose their first one and
  // become 15 + 100000.
  EXPECT_EQ(cap_log_tail_n(over, 100000), kPrefix + exact);
  // "é" is two bytes: a cut 3 bytes from the end of "aéé" falls inside the first "é".
  EXPECT_EQ(cap_log_tail_n("a\xC3\xA9\xC3\xA9", 3), kPrefix + "\xC3\xA9");
  // Four bytes from the end of these five is the start of the first "é", so both characters stay;
  // the cut at 3 above moves forward to the next character and keeps 2 bytes.
  EXPECT_EQ(cap_log_tail_n("a\xC3\xA9\xC3\xA9", 4), kPrefix + "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(cap_log_tail_n("abc", 0), kPrefix);
}

// Builds history folders by hand, so a test can choose months, records and linked files without
// running anything.
class HistoryTest : public LibraryTest {
 protected:
  fs::path history_dir(const fs::path& bundle) { return bundle / "history"; }

  // The smallest record these tests need. The run id leads to the spooled output and the
  // artifact's file name to a file in the same history folder.
  static std::string record(const std::string& run_id, const std::string& artifact_file = "") {
    util::Json r = {{"run_id", run_id}, {"button_id", "b1"}, {"output", ""}};
    if (!artifact_file.empty()) r["artifact"] = {{"file", artifact_file}};
    return util::to_compact(r);
  }
  void write_records(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    fs::create_directories(file.parent_path());
    // home.write takes a path relative to the home, while callers pass full paths.
    home.write(fs::relative(file, home.root()), text);
  }
  // A spooled phone output of a run: its log and owner record.
  void spool(const std::string& run_id) {
    home.write(".knobulate/run-output/" + run_id + ".log", "big output");
    home.write(".knobulate/run-output/" + run_id + ".owner", "{}");
  }
  // True while either file is left, so a negative check demands that both are gone, whereas a
  // positive one is content with one of them.
  bool spooled(const std::string& run_id) {
    return fs::exists(run_output::run_output_dir() / (run_id + ".log")) ||
           fs::exists(run_output::run_output_dir() / (run_id + ".owner"));
  }
  // The names come back sorted, which for names made of year and month is from oldest to newest.
  // With the error code a missing folder gives an empty list and no exception.
  std::vector<std::string> record_files(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".jsonl") names.insert(entry.path().filename().string());
    }
    return {names.begin(), names.end()};
  }
};

TEST_F(HistoryTest, RecordLinesSkipBlanksAndDropCarriageReturnsBeforeLineFeeds) {
  // The bytes E3 80 80 are the ideographic space U+3000, so a line of just that counts as blank
  // too. The carriage return inside "c\rd" is kept, and the last line counts without a line feed.
  fs::path file = home.write("h/2026-01.jsonl", "a\r\n\n  \t\n\xE3\x80\x80\nb\r\nc\rd\n\r\nlast");
  EXPECT_THAT(read_record_lines(file), ElementsAre("a", "b", "c\rd", "last"));
  // One invalid byte discards the whole file, including the good line before it. This is why the
  // trim leaves such a file alone.
  EXPECT_THAT(read_record_lines(home.write("h/bad.jsonl", "ok\n\xff\n")), IsEmpty());
  EXPECT_THAT(read_record_lines(home.root() / "h/missing.jsonl"), IsEmpty());
  EXPECT_THAT(read_record_lines(home.write("h/empty.jsonl", "")), IsEmpty());
}

// Which names of a history folder are record files: what the reader and the trim both go by.
TEST_F(HistoryTest, RecordFilesAreTheJsonlNamesOfTheFolder) {
  // The rule follows the path's extension: ".jsonl" is a name with a leading dot and no extension,
  // while "..jsonl" has the stem "." and the extension ".jsonl".
  for (const char* name : {"2026-01.jsonl", "..jsonl", "a.b.jsonl", ".jsonl", "2026-02.jsonl.tmp", "out.txt", "jsonl"})
    home.write(std::string("h/") + name, "{}\n");
  fs::create_directories(home.root() / "h/run-output");
  std::vector<std::string> names = record_file_names(home.root() / "h");
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("2026-01.jsonl", "..jsonl", "a.b.jsonl"));
  EXPECT_THAT(record_file_names(home.root() / "no-such-folder"), IsEmpty());
}

TEST(PlanHistoryTrim, NewestRecordsAreKeptAcrossFiles) {
  using Files = std::vector<std::pair<std::string, uint64_t>>;
  {
    // The budget of 3 is spent from the newest file on: 2026-02 takes 2 and stays whole, which
    // leaves 1 for 2026-01, so that file is rewritten to one record and loses the other.
    HistoryTrimPlan plan = plan_history_trim(Files{{"2026-02.jsonl", 2}, {"2026-01.jsonl", 2}}, 3);
    EXPECT_THAT(plan.keep, ElementsAre("2026-02.jsonl"));
    EXPECT_THAT(plan.rewrite, ElementsAre(std::pair<std::string, uint64_t>{"2026-01.jsonl", 1}));
    EXPECT_THAT(plan.remove, IsEmpty());
    EXPECT_EQ(plan.kept, 3u);
    EXPECT_EQ(plan.removed, 1u);
  }
  {
    // The files are given oldest first but planned newest first, so the plan orders them by name
    // and does not rely on the order of its input.
    HistoryTrimPlan plan = plan_history_trim(Files{{"2026-01.jsonl", 2}, {"2026-02.jsonl", 1}}, 0);
    EXPECT_THAT(plan.remove, ElementsAre("2026-02.jsonl", "2026-01.jsonl"));
    EXPECT_EQ(plan.kept, 0u);
    EXPECT_EQ(plan.removed, 3u);
  }
  {
    // Older files beyond the budget go, and so does an empty file wherever it lies.
    HistoryTrimPlan plan = plan_history_trim(
        Files{{"2025-11.jsonl", 4}, {"2026-03.jsonl", 0}, {"2025-12.jsonl", 1}, {"2026-02.jsonl", 2}}, 3);
    // 2 + 1 uses up the budget exactly, so no file is cut in part. The empty file is removed
    // without adding to the removed count, which is the 4 of 2025-11.
    EXPECT_THAT(plan.keep, ElementsAre("2026-02.jsonl", "2025-12.jsonl"));
    EXPECT_THAT(plan.rewrite, IsEmpty());
    EXPECT_THAT(plan.remove, ElementsAre("2026-03.jsonl", "2025-11.jsonl"));
    EXPECT_EQ(plan.kept, 3u);
    EXPECT_EQ(plan.removed, 4u);
  }
  {
    HistoryTrimPlan plan = plan_history_trim(Files{{"2026-01.jsonl", 5}}, 100);
    EXPECT_THAT(plan.keep, ElementsAre("2026-01.jsonl"));
    EXPECT_EQ(plan.removed, 0u);
  }
}

// Four records with a limit of 3: r1, the oldest, goes together with its artifact and spool. Both
// months hold a record with an artifact, so deleting the wrong one would show.
TEST_F(HistoryTest, LimitThreeOverTwoMonthlyFilesWithArtifactsAndSpooledOutputs) {
  fs::path dir = history_dir(bundle("b1"));
  write_records(dir / "2026-01.jsonl", {record("r1", "20260101T000000Z-r1-out.txt"), record("r2")});
  write_records(dir / "2026-02.jsonl", {record("r3", "20260201T000000Z-r3-out.txt"), record("r4")});
  home.write(fs::relative(dir / "20260101T000000Z-r1-out.txt", home.root()), "1");
  home.write(fs::relative(dir / "20260201T000000Z-r3-out.txt", home.root()), "3");
  for (const char* id : {"r1", "r2", "r3"}) spool(id);

  HistoryTrimCounts counts = enforce_history_limit(dir, 3);
  EXPECT_EQ(counts, (HistoryTrimCounts{.files_deleted = 0,
                                       .files_rewritten = 1,
                                       .records_kept = 3,
                                       .records_removed = 1,
                                       .outputs_deleted = 1,
                                       .spooled_deleted = 1}));
  EXPECT_EQ(read_text(dir / "2026-01.jsonl"), record("r2") + "\n");
  // The newer month fits the limit whole and must keep its text unchanged.
  EXPECT_EQ(read_text(dir / "2026-02.jsonl"), record("r3", "20260201T000000Z-r3-out.txt") + "\n" + record("r4") + "\n");
  EXPECT_FALSE(fs::exists(dir / "20260101T000000Z-r1-out.txt"));
  EXPECT_TRUE(fs::exists(dir / "20260201T000000Z-r3-out.txt"));
  EXPECT_FALSE(spooled("r1"));
  EXPECT_TRUE(spooled("r2") && spooled("r3"));

  // Within the limit nothing changes.
  EXPECT_EQ(enforce_history_limit(dir, 3), (HistoryTrimCounts{.records_kept = 3}));
}

TEST_F(HistoryTest, LimitZeroDeletesEveryFileWithWhatItsRecordsPointTo) {
  fs::path dir = history_dir(bundle("b1"));
  write_records(dir / "2026-01.jsonl", {record("r1", "20260101T000000Z-r1-out.txt")});
  write_records(dir / "2026-02.jsonl", {record("r2"), record("r3")});
  home.write(fs::relative(dir / "20260101T000000Z-r1-out.txt", home.root()), "1");
  spool("r3");
  HistoryTrimCounts counts = enforce_history_limit(dir, 0);
  // Fields not named here are zero: nothing is rewritten and no record is kept. Each linked file
  // is counted by its own kind, whichever month its record was in.
  EXPECT_EQ(counts,
            (HistoryTrimCounts{.files_deleted = 2, .records_removed = 3, .outputs_deleted = 1, .spooled_deleted = 1}));
  EXPECT_THAT(record_files(dir), IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "20260101T000000Z-r1-out.txt"));
  EXPECT_FALSE(spooled("r3"));
}

TEST_F(HistoryTest, FilesOutsideTheTrim) {
  fs::path dir = history_dir(bundle("b1"));
  // Blank lines only: no records, deleted at the next trim.
  home.write(fs::relative(dir / "2026-03.jsonl", home.root()), "\n  \n\n");
  // Not UTF-8: neither counted, nor deleted, nor rewritten.
  home.write(fs::relative(dir / "2026-02.jsonl", home.root()), record("x") + "\n\xff\n");
  // Collected output files and other names are no record files.
  home.write(fs::relative(dir / "20260101T000000Z-r-out.txt", home.root()), "data");
  // The extension is compared with case, so this is no record file even though it holds a valid
  // record.
  home.write(fs::relative(dir / "notes.JSONL", home.root()), record("y") + "\n");
  // Even at limit 0 one file goes, and since it held just blank lines, no record counts as
  // removed.
  EXPECT_EQ(enforce_history_limit(dir, 0), (HistoryTrimCounts{.files_deleted = 1}));
  EXPECT_FALSE(fs::exists(dir / "2026-03.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "2026-02.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "20260101T000000Z-r-out.txt"));
  EXPECT_TRUE(fs::exists(dir / "notes.JSONL"));
  // A missing folder is nothing to trim.
  EXPECT_EQ(enforce_history_limit(dir / "missing", 0), HistoryTrimCounts{});
}

TEST_F(HistoryTest, FailedRewriteKeepsTheRecordsAndWhatTheyPointTo) {
  fs::path dir = history_dir(bundle("b1"));
  // With a limit of 1 the trim has to rewrite this file for r3. The two older records include one
  // with an artifact and a spool, which must outlive a failed rewrite.
  const std::vector<std::string> lines = {record("r1", "20260101T000000Z-r1-out.txt"), record("r2"), record("r3")};
  write_records(dir / "2026-01.jsonl", lines);
  home.write(fs::relative(dir / "20260101T000000Z-r1-out.txt", home.root()), "1");
  spool("r1");
  const std::string before = read_text(dir / "2026-01.jsonl");

  // No file may grow beyond 16 bytes for a moment: the rewrite of the kept records fails.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Just the soft limit is lowered, so it can be raised again below. One record is already longer
  // than 16 bytes.
  rlimit tight = saved;
  tight.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  HistoryTrimCounts failed = enforce_history_limit(dir, 1);
  // Restored before the checks, since a failing ASSERT would leave the test with the limit still
  // on.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  // A failed rewrite counts all three records as kept and none as removed. What a record points to
  // may go only once the record is out of the file, or the history would link to files that no
  // longer exist.
  EXPECT_EQ(failed, (HistoryTrimCounts{.records_kept = 3}));
  EXPECT_EQ(read_text(dir / "2026-01.jsonl"), before);
  EXPECT_TRUE(fs::exists(dir / "20260101T000000Z-r1-out.txt")) << "its record is still there";
  EXPECT_TRUE(spooled("r1"));
  EXPECT_THAT(record_files(dir), ElementsAre("2026-01.jsonl")) << "no temporary file is left";

  // The same call with the normal limit does the whole trim, so the failure left nothing behind
  // that blocks a later one.
  HistoryTrimCounts done = enforce_history_limit(dir, 1);
  EXPECT_EQ(
      done,
      (HistoryTrimCounts{
          .files_rewritten = 1, .records_kept = 1, .records_removed = 2, .outputs_deleted = 1, .spooled_deleted = 1}));
  EXPECT_EQ(read_text(dir / "2026-01.jsonl"), record("r3") + "\n");
  EXPECT_FALSE(fs::exists(dir / "20260101T000000Z-r1-out.txt"));
  EXPECT_FALSE(spooled("r1"));
  std::vector<std::string> names;
  // Lists all names, not just record files, so a temporary file of any name would be seen.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("2026-01.jsonl"));
}

// A program killed while it rewrites a history file leaves the old file whole, and the start-up
// sweep takes away what the rewrite left beside it.
TEST_F(HistoryTest, RewriteKilledHalfwayLeavesTheOldFileAndNothingTheSweepMisses) {
  fs::path dir = history_dir(bundle("b1"));
  write_records(dir / "2026-01.jsonl", {record("r1"), record("r2"), record("r3")});
  const std::string before = read_text(dir / "2026-01.jsonl");

  // The child dies of SIGXFSZ in the middle of writing the kept records.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit and the signal's default action are set in the child alone, so the parent needs no
  // restoring. If the signal does not come, _exit ends the child before it can run on into the
  // rest of the test.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // Two of three records stay, so the trim must write a new file, and that passes 16 bytes
    // within the first record.
    rlimit tight{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &tight);
    (void)enforce_history_limit(dir, 2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit would mean the rewrite was not interrupted, and the checks below would prove
  // nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(read_text(dir / "2026-01.jsonl"), before);
  // More than one entry means something lies beside the old file. Without it the sweep would have
  // nothing to remove and the last check would pass idly.
  ASSERT_GT(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a half-written file is left";

  // Takes no path: the sweep has to find the history folder of the button by itself.
  store::sweep_temporary_files();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("2026-01.jsonl"));
}

// Adds a Runner and ready results, so records are written by append_log itself and read back from
// disk.
class AppendLogTest : public HistoryTest {
 protected:
  // The temporary home is a member of a base class and so exists before SetUp makes the runner.
  void SetUp() override { runner = Runner::create(); }

  RunResult result(const std::string& id, const std::string& out, const std::string& err = "") {
    RunResult r;
    // Each test has a new fixture object, so its ids start again at run-1.
    r.run_id = "run-" + std::to_string(++runs);
    r.button_id = id;
    r.exit_code = 0;
    r.stdout_text = out;
    r.stderr_text = err;
    r.duration_ms = 42;
    r.invoked_by = "desktop";
    return r;
  }
  // Goes by month and then by line, so the record appended last is the last element.
  std::vector<std::string> all_lines(const fs::path& dir) {
    std::vector<std::string> lines;
    for (const std::string& name : record_files(dir)) {
      for (std::string& line : read_record_lines(dir / name)) lines.push_back(std::move(line));
    }
    return lines;
  }

  std::shared_ptr<Runner> runner;
  int runs = 0;
};

TEST_F(AppendLogTest, RecordFormat) {
  fs::path dir = history_dir(bundle("b1", "tools"));
  RunResult r = result("b1", "line", "oops\n");
  // A run that timed out has no exit code; the record must show null there and not 0.
  r.exit_code = std::nullopt;
  r.timed_out = true;
  EXPECT_EQ(runner->append_log(r, "echo \"quoted\"", {}), std::nullopt);
  std::vector<std::string> files = record_files(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0], ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}\\.jsonl"));
  std::vector<std::string> lines = all_lines(dir);
  ASSERT_EQ(lines.size(), 1u);
  // The pattern covers the whole line, so it also fixes the order of the keys and the absence of
  // an artifact key. Quotes in the command and line feeds in the output have to appear escaped, as
  // a record must stay on one line.
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex(R"(\{"at":"[0-9T:.-]+\+00:00","button_id":"b1","command":"echo \\"quoted\\"",)"
                                      R"("duration_ms":42,"exit_code":null,"invoked_by":"desktop",)"
                                      R"("output":"line\\n\[stderr\]\\noops\\n","run_id":"run-1","timed_out":true\})"));
  util::Json record = *util::parse_json(lines[0]);
  // The expected month comes from the record's own time in UTC. Taking the current time here could
  // name another month if the month changed after the append.
  std::optional<util::SystemTime> at = util::parse_rfc3339(record["at"].get<std::string>());
  ASSERT_TRUE(at);
  std::time_t seconds = std::chrono::system_clock::to_time_t(*at);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char expected_name[32];
  std::strftime(expected_name, sizeof expected_name, "%Y-%m.jsonl", &utc);
  EXPECT_EQ(files[0], expected_name) << "the file is the month of the record's own time";
}

TEST_F(AppendLogTest, UnlistedButtonLeavesNoRecord) {
  // A folder without a button.yml is no listed button, and append_log must not create a history in
  // it.
  fs::path ghost = store::buttons_dir() / "ghost";
  fs::create_directories(ghost);
  EXPECT_EQ(runner->append_log(result("ghost", "x"), "true", {}), std::nullopt);
  EXPECT_FALSE(fs::exists(ghost / "history"));
}

TEST_F(AppendLogTest, ArtifactIsCollectedOrItsErrorEndsTheOutput) {
  const std::string out_file = (home.root() / "report.txt").string();
  fs::path dir = history_dir(bundle("b1", "", "output_path: '" + out_file + "'\n"));

  // No file where the button says: the error ends the output; the record has no artifact.
  RunResult missing = result("b1", "one line");
  EXPECT_EQ(runner->append_log(missing, "true", {}), std::nullopt);
  util::Json first = *util::parse_json(all_lines(dir).at(0));
  // "one line" has no line feed at its end, so one is added before the warning. The missing file
  // does not prevent the record; it just leaves it without an artifact.
  EXPECT_EQ(first["output"], "one line\n[artifact] WARN output not found: " + out_file);
  EXPECT_FALSE(first.contains("artifact"));

  home.write("report.txt", "data");
  RunResult made = result("b1", "");
  std::optional<artifact::Artifact> collected = runner->append_log(made, "true", {});
  ASSERT_TRUE(collected);
  // The 4 bytes are "data". The file is now in the history folder and gone from its old place, so
  // it was moved and not copied.
  EXPECT_EQ(collected->size, 4u);
  EXPECT_TRUE(fs::exists(dir / collected->file));
  EXPECT_FALSE(fs::exists(out_file));
  util::Json second = *util::parse_json(all_lines(dir).at(1));
  EXPECT_EQ(second["artifact"], collected->to_json());
  EXPECT_EQ(second["output"], "");
}

TEST_F(AppendLogTest, HistoryLimitOfTheButton) {
  struct Case {
    std::string yaml;
    size_t records_left;
  };
  // 101 older records plus the new one.
  const Case cases[] = {{"history_limit: 3\n", 3},
                        {"history_limit: '5'\n", 5},
                        {"history_limit: lots\n", 100},
                        {"history_limit: -1\n", 100},
                        {"", 100},
                        {"history_limit: 0\n", 0}};
  for (const Case& c : cases) {
    // One runner serves all rounds, so it has to notice the changed button.yml at each append.
    home.write(".knobulate/buttons/b1/button.yml", "id: b1\ntitle: b1\ncommand: 'true'\n" + c.yaml);
    fs::path dir = store::buttons_dir() / "b1" / "history";
    fs::remove_all(dir);
    std::vector<std::string> old;
    for (int i = 0; i < 101; ++i) old.push_back(record("old-" + std::to_string(i)));
    // A month long past puts the new record in another file. The limit of 3 then has to count
    // across both and keeps old-99, old-100 and the new one.
    write_records(dir / "2000-01.jsonl", old);
    runner->append_log(result("b1", "new"), "true", {});
    std::vector<std::string> lines = all_lines(dir);
    EXPECT_EQ(lines.size(), c.records_left) << c.yaml;
    // At limit 0 the new record is gone as well, and back() on an empty vector is undefined.
    if (!lines.empty()) {
      EXPECT_THAT(lines.back(), HasSubstr("\"output\":\"new\"")) << c.yaml;
    }
  }
}

TEST_F(AppendLogTest, LimitZeroRunLeavesNoRecordFileArtifactOrSpool) {
  const std::string out_file = (home.root() / "report.txt").string();
  fs::path dir = history_dir(bundle("b1", "", "history_limit: 0\noutput_path: '" + out_file + "'\n"));
  // Placed before the run under the id the run will have, so the trim has a spool to remove.
  spool("zero-run");
  RunResult run = run_now(*runner, request("b1", "echo data > '" + out_file + "'; echo done"), "zero-run");
  ASSERT_TRUE(run.artifact) << "the artifact was collected before the trim dropped its record";
  runner->wait_for_history_trims();  // the run trims after its reply
  EXPECT_THAT(record_files(dir), IsEmpty());
  // The reply still names the artifact although the trim has deleted its file.
  EXPECT_FALSE(fs::exists(dir / run.artifact->file));
  EXPECT_FALSE(spooled("zero-run"));
}

TEST_F(HistoryTest, SweepLines) {
  struct Step {
    std::string what;
    std::function<void()> prepare;
    std::vector<std::string> lines;
    HistorySweepTotals totals;
  };
  // Button a may keep one record; b has no setting and stays far below the default of 100.
  bundle("a", "", "history_limit: 1\n");
  bundle("b");
  const fs::path a = store::buttons_dir() / "a" / "history";
  const fs::path b = store::buttons_dir() / "b" / "history";
  // The steps share one home and run in this order, each adding to what the last one left. In the
  // third, a has four records: a3 stays, the file of a0 is deleted and a1 and a2 are cut from the
  // other, which gives 3 removed, 1 deleted and 1 truncated.
  const Step steps[] = {
      {"no history anywhere", [] {}, {"[history] sweep: no button has a history directory"}, {}},
      {"all within limits",
       [&] {
         write_records(a / "2026-01.jsonl", {record("a1")});
         write_records(b / "2026-01.jsonl", {record("b1"), record("b2")});
       },
       {"[history] sweep: nothing over limit (2 button(s) with history)"},
       {.buttons_with_history = 2}},
      {"one over its limit",
       [&] {
         write_records(a / "2025-12.jsonl", {record("a0")});
         write_records(a / "2026-01.jsonl", {record("a1"), record("a2"), record("a3")});
       },
       {"[history] sweep a: history_limit=1 removed=3 kept=1 files_deleted=1 files_truncated=1",
        "[history] sweep done: 1/2 button(s) trimmed, 3 record(s) removed, 1 file(s) deleted, 1 truncated"},
       {.buttons_with_history = 2,
        .buttons_trimmed = 1,
        .files_deleted = 1,
        .files_rewritten = 1,
        .records_removed = 3}},
  };
  for (const Step& step : steps) {
    step.prepare();
    ::testing::internal::CaptureStdout();
    // Only the sweep runs inside the capture, so the text compared is its output alone.
    HistorySweepTotals totals = sweep_history_limits();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected;
    for (const std::string& line : step.lines) expected += line + "\n";
    EXPECT_EQ(out, expected) << step.what;
    EXPECT_EQ(totals, step.totals) << step.what;
  }
}

}  // namespace
}  // namespace runner
