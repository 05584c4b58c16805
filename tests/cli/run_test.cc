// --run end to end: the report on stdout, the exit status and the run files of the real
// executable against a small library.
#include <gtest/gtest.h>

#include <regex>

#include "cli/run.h"
#include "cli_fixture.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testing::CliTest;
using testing::lines_of;
using testing::read_text;

// Durations vary from run to run.
std::string steady(const std::string& out) {
  // The digits after "duration_ms=" become a fixed N, so whole reports can be compared as exact
  // strings. The replacement covers the complete stdout, which means a button that printed the
  // same text itself would be altered too.
  return std::regex_replace(out, std::regex("duration_ms=[0-9]+"), "duration_ms=N");
}

// Googletest builds a new fixture object for each test, so each one starts with its own temporary
// home and a library that holds just the bundles it writes. Tests can therefore reuse an id such
// as "typed" with different parameters.
class RunTest : public CliTest {
 protected:
  void SetUp() override {
    // A fixed device label ("cli testbox" as the invoked-by text) and a hub identity whose desk
    // id is the device id.
    home_.write(".knobulate/settings.json", "{\"device_name\": \"testbox\"}");
    // The two files give different device names on purpose: "desk-123" comes from here and
    // "testbox" from settings.json. A test can then tell from the substituted value which source
    // was used, and can remove this file to see the fallback.
    home_.write(".knobulate/channel.json", "{\"desk_id\": \"desk-123\", \"secret\": \"s\", \"name\": \"n\"}");
  }

  // The arguments are taken by value because "--run" is inserted in front of them. Only stdout is
  // normalized; the exit status and stderr are passed on as they came. Without stdin_text the
  // executable gets empty input, which matters to stages that ask for a pick.
  test_support::Outcome run(std::vector<std::string> args, std::string_view stdin_text = {}) const {
    args.insert(args.begin(), "--run");
    test_support::Outcome outcome = knb(args, stdin_text);
    outcome.out = steady(outcome.out);
    return outcome;
  }

  // The non-blank lines of the bundle's history files.
  std::vector<std::string> history(std::string_view id) const {
    std::vector<std::string> records;
    std::error_code ec;
    // With the error_code overload a missing history folder yields an empty range instead of an
    // exception, so a button without history returns no records. Directory order is unspecified,
    // so callers should not rely on the order of records from different files.
    for (const auto& entry : fs::directory_iterator(bundle_dir(id) / "history", ec))
      if (entry.path().extension() == ".jsonl")
        for (std::string& line : lines_of(read_text(entry.path())))
          if (!line.empty()) records.push_back(std::move(line));
    return records;
  }
};

TEST_F(RunTest, RunsTheButtonAndRecordsTheRun) {
  bundle("hello",
         "id: hello\ntitle: Hello\ncommand: echo {{greeting}}\n"
         "params:\n  - name: greeting\n    default: hi\n  - name: who\n");
  // Four rules meet in these arguments. "x" has no "=" and is skipped with a warning; "greeting"
  // comes twice and the last value, "hey", wins over both "first" and the default "hi"; "who" has
  // no placeholder in the command, so its value is appended as a further argument; and the
  // apostrophe in it is written as '\'' to stay inside single quotes.
  test_support::Outcome outcome = run({"hello", "who=it's me", "x", "greeting=first", "greeting=hey"});
  // The bundle sets neither mode nor timeout, so "short" and 5 are the defaults. The blank line
  // before OK arises because the output already ends in a newline and the report adds its own.
  EXPECT_EQ(outcome.out,
            "run hello: WARN ignoring \"x\" (want name=value)\n"
            "run hello: mode=short timeout=Some(5) folder=\"\"\n"
            "run hello: command=[echo 'hey' 'it'\\''s me']\n"
            "run hello: exit=Some(0) timed_out=false duration_ms=N\n"
            "--- stdout ---\n"
            "hey it's me\n\n"
            "run hello: OK\n");
  EXPECT_EQ(outcome.status, 0);

  // The run files lie in the bundle's own folder, next to button.yml. Unlike the report, tail.log
  // holds the output without an added newline.
  const std::string status = read_text(bundle_dir("hello/status.json"));
  EXPECT_NE(status.find("\"state\":\"done\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"exit_code\":0"), std::string::npos) << status;
  EXPECT_NE(status.find("\"mode\":\"short\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"invoked_by\":\"cli testbox\""), std::string::npos) << status;
  EXPECT_EQ(read_text(bundle_dir("hello/tail.log")), "hey it's me\n");
  std::vector<std::string> records = history("hello");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"invoked_by\":\"cli testbox\""), std::string::npos) << records[0];
}

TEST_F(RunTest, ModesFoldersAndOutputReport) {
  // The id is the name of the last folder, and the folders between it and the library root are
  // reported as "tools/deep". "true" is quoted in the YAML so that it is read as a string and not
  // as a boolean.
  bundle("tools/deep/quiet", "id: quiet\ntitle: Q\ncommand: \"true\"\nrunMode: long\n");
  // The backslashes pass through three readers: four in the C++ source are two in the YAML, and
  // the double-quoted YAML string leaves one for the shell's printf.
  bundle("svc", "id: svc\ntitle: S\ncommand: \"printf 'no newline'; printf 'warn\\\\n' >&2\"\nrunMode: service\n");
  bundle("fail", "id: fail\ntitle: F\ncommand: \"echo oops >&2; exit 3\"\ntimeout: 9\n");

  test_support::Outcome quiet = run({"quiet"});
  // Without a timeout of its own a long run gets 600 seconds. Empty stdout is stated as "(no
  // stdout)", while empty stderr leaves out its section altogether.
  EXPECT_EQ(quiet.out,
            "run quiet: mode=long timeout=Some(600) folder=\"tools/deep\"\n"
            "run quiet: command=[true]\n"
            "run quiet: exit=Some(0) timed_out=false duration_ms=N\n"
            "--- stdout ---\n"
            "(no stdout)\n"
            "run quiet: OK\n");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(fs::exists(bundle_dir("tools/deep/quiet/status.json")));

  test_support::Outcome svc = run({"svc"});
  // A service has no time limit, hence None. The two streams show the added newline: "no newline"
  // ends with just that one, while "warn" brings its own and so is followed by a blank line.
  EXPECT_EQ(svc.out,
            "run svc: mode=service timeout=None folder=\"\"\n"
            "run svc: command=[printf 'no newline'; printf 'warn\\n' >&2]\n"
            "run svc: exit=Some(0) timed_out=false duration_ms=N\n"
            "--- stdout ---\n"
            "no newline\n"
            "--- stderr ---\n"
            "warn\n\n"
            "run svc: OK\n");

  test_support::Outcome fail = run({"fail"});
  EXPECT_EQ(fail.out,
            "run fail: mode=short timeout=Some(9) folder=\"\"\n"
            "run fail: command=[echo oops >&2; exit 3]\n"
            "run fail: exit=Some(3) timed_out=false duration_ms=N\n"
            "--- stdout ---\n"
            "(no stdout)\n"
            "--- stderr ---\n"
            "oops\n\n"
            "run fail: FAILED\n");
  // The executable answers 1 for a failed run, whatever the command's own status was. The 3 is
  // kept in the report and in status.json.
  EXPECT_EQ(fail.status, 1);
  EXPECT_NE(read_text(bundle_dir("fail/status.json")).find("\"exit_code\":3"), std::string::npos);
}

TEST_F(RunTest, AnOutputTooLargeForMemoryIsReportedWhole) {
  // Some 2 MB on each stream, with a byte that is not UTF-8 at the end of stdout; then stdout
  // of blanks only, which reads as none however long it is.
  bundle("big",
         "id: big\ntitle: B\ntimeout: 600\n"
         "command: \"head -c 2000000 /dev/zero | tr '\\\\0' o; printf '\\\\377'; "
         "head -c 2000000 /dev/zero | tr '\\\\0' e >&2\"\n");
  bundle("blank", "id: blank\ntitle: B\ntimeout: 600\ncommand: \"head -c 2000000 /dev/zero | tr '\\\\0' ' '\"\n");
  test_support::Outcome big = run({"big"});
  // The lone byte \377 is not valid UTF-8 and is reported as U+FFFD, three bytes long. The 2000001
  // bytes of stdout thus take 2000003 in the report.
  const std::string expected =
      "run big: mode=short timeout=Some(600) folder=\"\"\n"
      "run big: command=[head -c 2000000 /dev/zero | tr '\\0' o; printf '\\377'; "
      "head -c 2000000 /dev/zero | tr '\\0' e >&2]\n"
      "run big: exit=Some(0) timed_out=false duration_ms=N\n"
      "--- stdout ---\n" +
      std::string(2000000, 'o') + "\xEF\xBF\xBD\n--- stderr ---\n" + std::string(2000000, 'e') + "\nrun big: OK\n";
  // The sizes are compared first because a mismatch here prints two small numbers, which is a
  // usable hint when the content check below can say no more than that the reports differ.
  EXPECT_EQ(big.out.size(), expected.size());
  EXPECT_TRUE(big.out == expected) << "the report differs";  // not printed: megabytes
  test_support::Outcome blank = run({"blank"});
  EXPECT_NE(blank.out.find("--- stdout ---\n(no stdout)\nrun blank: OK\n"), std::string::npos);
}

TEST_F(RunTest, ATimedOutRunFails) {
  // The limit of 1 second falls within the 5 second sleep, so "first" is written before the run is
  // stopped and "second" is not. Output from before the timeout must still be reported.
  bundle("slow", "id: slow\ntitle: S\ncommand: \"echo first; sleep 5; echo second\"\ntimeout: 1\n");
  test_support::Outcome outcome = run({"slow"});
  EXPECT_EQ(outcome.out,
            "run slow: mode=short timeout=Some(1) folder=\"\"\n"
            "run slow: command=[echo first; sleep 5; echo second]\n"
            "run slow: exit=None timed_out=true duration_ms=N\n"
            "--- stdout ---\n"
            "first\n\n"
            "run slow: FAILED\n");
  EXPECT_EQ(outcome.status, 1);
  const std::string status = read_text(bundle_dir("slow/status.json"));
  EXPECT_NE(status.find("\"state\":\"done\""), std::string::npos) << status;
  // A run that was stopped has no exit code, so the report says None and the JSON holds null, yet
  // its state is "done" as for a run that ended by itself.
  EXPECT_NE(status.find("\"exit_code\":null"), std::string::npos) << status;
}

TEST_F(RunTest, ErrorsBeforeAnythingRuns) {
  bundle("a/twin", "id: twin\ntitle: T\ncommand: x\n");
  bundle("b/c/twin", "id: twin\ntitle: T\ncommand: x\n");
  // The quoted string "no" must disable the button just as the boolean false does.
  bundle("off", "id: off\ntitle: T\ncommand: x\nenabled: \"no\"\n");
  bundle("typed",
         "id: typed\ntitle: T\ncommand: echo {{n}} {{s}} {{free}}\n"
         "params:\n"
         "  - name: n\n    type: number\n    min: 1\n    max: 10\n"
         "  - name: s\n    type: select\n    options: [a, b]\n"
         "  - name: free\n  - name: any\n    type: select\n    options: []\n");
  // "who" appears twice and is not declared under params. It is still required, and it is to be
  // named once in the error.
  bundle("bare", "id: bare\ntitle: T\ncommand: echo {{who}} {{who}}\n");
  // The unclosed bracket makes this invalid YAML. Such a bundle is reported like an id that does
  // not exist.
  bundle("broken", "id: broken\ntitle: [\n");

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each text is the complete stdout, so no "mode=" line may follow an error. Problems of one kind
  // are gathered and reported together, by parameter name and not by argument order: "alpha" comes
  // before "zeta" although it was given second. Unknown names and bad values end the run before
  // missing parameters are looked at, which is why "bare" with "zeta" and "alpha" does not mention
  // "who". Option values are compared exactly, so " a" with its space does not match "a".
  const Case cases[] = {
      {{"nope"}, "run nope: ERROR unknown button id\n"},
      {{"broken"}, "run broken: ERROR unknown button id\n"},
      {{"twin"},
       expand("run twin: ERROR ambiguous button id \"twin\": 2 bundles share this directory name:\n"
              "run twin:   {root}/a/twin (folder \"a\")\n"
              "run twin:   {root}/b/c/twin (folder \"b/c\")\n"
              "run twin: move or rename one of these bundles so the directory name is unique, then retry "
              "(--validate twin lists the same candidates)\n")},
      {{"off"}, "run off: ERROR button \"off\" is disabled (enabled: false) — enable it before running\n"},
      {{"bare", "zeta=1", "alpha=2"},
       "run bare: ERROR unknown parameter \"alpha\" — this button's parameters: (none)\n"
       "run bare: ERROR unknown parameter \"zeta\" — this button's parameters: (none)\n"},
      {{"bare"}, "run bare: ERROR missing params: who\n"},
      {{"typed", "n=11", "s=c", "free=", "who=x"},
       "run typed: WARN parameter \"free\" is required (no default) but was given an empty value\n"
       "run typed: ERROR parameter \"n\" value \"11\" is above the allowed maximum 10 (allowed range 1..10)\n"
       "run typed: ERROR parameter \"s\" value \"c\" is not one of the allowed options: a, b\n"
       "run typed: ERROR unknown parameter \"who\" — this button's parameters: any, free, n, s\n"},
      {{"typed", "n=abc", "s= a"},
       "run typed: ERROR parameter \"n\" is type number but got non-numeric value \"abc\"\n"
       "run typed: ERROR parameter \"s\" value \" a\" is not one of the allowed options: a, b\n"},
      {{"typed", "n=0.5"},
       "run typed: ERROR parameter \"n\" value \"0.5\" is below the allowed minimum 1 (allowed range 1..10)\n"},
  };
  for (const Case& c : cases) {
    test_support::Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.status, 1) << ::testing::PrintToString(c.args);
  }
  // A run leaves a status.json in its bundle, as the tests above show, so its absence proves that
  // the command was not started.
  for (std::string_view id : {"a/twin", "off", "typed", "bare"})
    EXPECT_FALSE(fs::exists(bundle_dir(id) / "status.json")) << id << " must not have run";
}

TEST_F(RunTest, EmptyAndDefaultValuesRun) {
  bundle("typed",
         "id: typed\ntitle: T\ncommand: echo n={{n}} s={{s}} free={{free}} any={{any}}\n"
         "params:\n"
         "  - name: n\n    type: number\n    min: 1\n    default: \"0\"\n"
         "  - name: s\n    type: select\n    options: [a, b]\n"
         "  - name: free\n  - name: any\n    type: select\n    options: []\n");
  // A blank number is not checked; a default outside the bounds is not checked either; a select
  // without options takes any value.
  test_support::Outcome outcome = run({"typed", "free= ", "any=zz", "n=", "s=a"});
  EXPECT_EQ(lines_of(outcome.out)[0],
            "run typed: WARN parameter \"free\" is required (no default) but was given an empty value");
  EXPECT_EQ(lines_of(outcome.out)[2], "run typed: command=[echo n='' s='a' free=' ' any='zz']");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
}

TEST_F(RunTest, DeviceParametersAlwaysGetTheDeviceId) {
  bundle("dev", "id: dev\ntitle: D\ncommand: echo {{target}}\nparams:\n  - name: target\n    type: device\n");
  test_support::Outcome given = run({"dev", "target=someone-else"});
  // The value on the command line is dropped without a warning, so the command is already the
  // second line of the report, after the mode.
  EXPECT_EQ(lines_of(given.out)[1], "run dev: command=[echo 'desk-123']");
  EXPECT_EQ(given.status, 0);
  // Without the hub identity there is no desk id left, and the device name from settings.json
  // takes its place.
  fs::remove(home_.program_dir() / "channel.json");
  EXPECT_EQ(lines_of(run({"dev"}).out)[1], "run dev: command=[echo 'testbox']");  // the device label
}

// The run mode loads nothing of the long-running modes: neither their module nor the libraries
// of the phone channel, the API's TLS or the notification banners; nor ICU, for a library in
// ASCII. The button's command lists
// the shared objects its parent, the running executable, has mapped at that moment.
TEST_F(RunTest, MapsNoneOfTheLongRunningModesLibraries) {
  // The pattern keeps the bare file name at the end of a mapping's line, and sort -u folds the
  // several mappings of one library into a single line.
  bundle("maps", "id: maps\ntitle: M\ncommand: grep -o '[^/]*[.]so[.0-9]*$' /proc/$PPID/maps | sort -u\n");
  test_support::Outcome outcome = run({"maps"});
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  // This guards the checks below: if the listing were empty or broken, searching it for unwanted
  // libraries would succeed without proving anything.
  EXPECT_NE(outcome.out.find("\nlibc.so.6\n"), std::string::npos) << "the listing works: " << outcome.out;
  // The names stop at ".so" and are searched as substrings, so a library is found whatever version
  // number follows.
  for (const char* library :
       {"knobulator-desktop-app.so", "knobulator-desktop-gtk.so", "libnice.so", "libusrsctp.so", "libcurl.so",
        "libssl.so", "libcrypto.so", "libqrencode.so", "libnotify.so", "libglib-2.0.so", "libicuuc.so"})
    EXPECT_EQ(outcome.out.find(library), std::string::npos) << library << " is mapped:\n" << outcome.out;
}

TEST_F(RunTest, StagesResolveCommandParameters) {
  bundle("pick",
         "id: pick\ntitle: P\ncommand: echo picked {{choice}}\n"
         "params:\n  - name: choice\n    type: command\n    sourceCommand: printf 'one\\ntwo\\n'\n");
  const std::string prompt =
      "run pick: stage choice: executing sourceCommand (timeout 30s)\n"
      "  $ printf 'one\\ntwo\\n'\n"
      "run pick: stage choice: 2 options — pick one (index or value):\n"
      "  [0] one  =>  one\n"
      "  [1] two  =>  two\n";
  struct Case {
    std::string answer;  // on stdin
    std::string after;   // what follows the prompt
    int status;
  };
  // Both successful answers lead to the same remaining report, since index 1 counts from zero and
  // means "two".
  const std::string picked_two =
      "run pick: mode=short timeout=Some(5) folder=\"\"\n"
      "run pick: command=[echo picked 'two']\n"
      "run pick: exit=Some(0) timed_out=false duration_ms=N\n"
      "--- stdout ---\n"
      "picked two\n\n"
      "run pick: OK\n";
  // Only the first line of stdin is read, and the spaces around it are dropped. An answer made of
  // digits is taken as an index, so "007" is index 7 and out of range, not a text to match. The
  // input may end without a newline, and empty input is an answer that matches nothing.
  const Case cases[] = {
      {"1\n", picked_two, 0},
      {"  two  \nignored\n", picked_two, 0},
      {"2\n", "run pick: ERROR stage choice: index 2 out of range\n", 1},
      {"007", "run pick: ERROR stage choice: index 7 out of range\n", 1},
      {"three\n", "run pick: ERROR stage choice: \"three\" matches no option\n", 1},
      {"", "run pick: ERROR stage choice: \"\" matches no option\n", 1},
  };
  for (const Case& c : cases) {
    test_support::Outcome outcome = run({"pick"}, c.answer);
    EXPECT_EQ(outcome.out, prompt + c.after) << c.answer;
    EXPECT_EQ(outcome.status, c.status) << c.answer;
  }
  // Every source command ran as a short run of the button itself.
  std::vector<std::string> records = history("pick");
  // Six cases ran the source command once each, and the two with a valid pick also ran the
  // button's command: 6 + 2 = 8.
  EXPECT_EQ(records.size(), 8u);
}

TEST_F(RunTest, StageOutputsLabelsAndFailures) {
  // Stages are resolved in the order they are declared. "first" refers to "second" too early and
  // gets '', while the internal "prefix" is available from its default, so the shell sees ''x
  // 'it'\''s' and prints "x it's". "given" has a default, so its source command, which would fail,
  // is not run.
  bundle("stages",
         "id: stages\ntitle: S\ncommand: echo {{first}}/{{second}}/{{given}}/{{all}}/{{labeled}}\n"
         "params:\n"
         "  - name: first\n    type: command\n    sourceCommand: echo {{second}}x {{prefix}}\n"
         "  - name: second\n    type: command\n    sourceCommand: echo only\n"
         "  - name: given\n    type: command\n    default: dflt\n    sourceCommand: exit 1\n"
         "  - name: all\n    type: command\n    outputMode: all\n    sourceCommand: printf 'a\\n\\nb'\n"
         "  - name: labeled\n    type: command\n    separator: ' = '\n"
         "    sourceCommand: \"printf 'Alpha = a\\\\nBeta = b \\\\n\\\\nplain\\\\n'\"\n"
         "  - name: prefix\n    default: \"it's\"\n    isInternal: true\n");
  // Just one stage reads this answer: "first" and "second" have a single option that is taken
  // without asking, and "all" takes the whole output. "Beta" matches an option's label, and the
  // value "b" goes into the command.
  test_support::Outcome outcome = run({"stages"}, "Beta\n");
  // In "all" mode the output is kept whole, including the blank line: "a", two newlines and "b"
  // make the 4 bytes. For "labeled" the blank line is skipped and the space after "b" is trimmed,
  // and "plain", having no separator, serves as both label and value.
  EXPECT_EQ(outcome.out,
            "run stages: WARN stage first: {{second}} not resolved yet (order?) — substituted empty\n"
            "run stages: stage first: executing sourceCommand (timeout 30s)\n"
            "  $ echo ''x 'it'\\''s'\n"
            "run stages: stage first: single option [x it's] -> value=x it's\n"
            "run stages: stage second: executing sourceCommand (timeout 30s)\n"
            "  $ echo only\n"
            "run stages: stage second: single option [only] -> value=only\n"
            "run stages: stage given=<given: dflt>\n"
            "run stages: stage all: executing sourceCommand (timeout 30s)\n"
            "  $ printf 'a\\n\\nb'\n"
            "run stages: stage all → all-mode output (4 bytes)\n"
            "run stages: stage labeled: executing sourceCommand (timeout 30s)\n"
            "  $ printf 'Alpha = a\\nBeta = b \\n\\nplain\\n'\n"
            "run stages: stage labeled: 3 options — pick one (index or value):\n"
            "  [0] Alpha  =>  a\n"
            "  [1] Beta  =>  b\n"
            "  [2] plain  =>  plain\n"
            "run stages: mode=short timeout=Some(5) folder=\"\"\n"
            "run stages: command=[echo 'x it'\\''s'/'only'/'dflt'/'a\n\nb'/'b']\n"
            "run stages: exit=Some(0) timed_out=false duration_ms=N\n"
            "--- stdout ---\n"
            "x it's/only/dflt/a\n\nb/b\n\n"
            "run stages: OK\n");
  EXPECT_EQ(outcome.status, 0);

  bundle("bad",
         "id: bad\ntitle: B\ncommand: echo {{a}}\n"
         "params:\n  - name: a\n    type: command\n    sourceCommand: \"echo why >&2; exit 4\"\n");
  // The text on stdout must not be offered as an option or shown as the reason, because the source
  // command failed and wrote nothing to stderr.
  bundle("mute",
         "id: mute\ntitle: M\ncommand: echo {{a}}\nparams:\n  - name: a\n    type: command\n"
         "    sourceCommand: \"echo text; exit 1\"\n");
  // This source command succeeds, but its lines are blank and so leave nothing to choose from.
  // That is an error of its own, apart from a failed command.
  bundle("empty",
         "id: empty\ntitle: E\ncommand: echo {{a}}\nparams:\n  - name: a\n    type: command\n"
         "    sourceCommand: \"printf '  \\n\\n'\"\n");
  bundle("nosource", "id: nosource\ntitle: N\ncommand: echo {{a}}\nparams:\n  - name: a\n    type: command\n");
  struct Case {
    std::string id;
    std::string last;  // the report's last line(s)
  };
  const Case cases[] = {
      {"bad", "run bad: ERROR stage a sourceCommand failed:\nwhy\n\n"},
      {"mute", "run mute: ERROR stage a sourceCommand failed:\n(no stderr)\n"},
      {"empty", "run empty: ERROR stage a: sourceCommand produced no selectable line (nothing to pick)\n"},
      {"nosource", "run nosource: ERROR stage a: type=command but no sourceCommand (provide a=…)\n"},
  };
  for (const Case& c : cases) {
    test_support::Outcome failed = run({c.id});
    // Only the end is compared, since the lines that announce the source command come first where
    // there is one to run.
    EXPECT_TRUE(failed.out.ends_with(c.last)) << failed.out;
    EXPECT_EQ(failed.status, 1) << c.id;
  }
}

TEST(ParseOptionsLinesTest, SeparatorsTabsAndPlainLines) {
  using Options = std::vector<PickOption>;
  struct Case {
    std::string text;
    std::optional<std::string> separator;
    bool tabs;
    Options options;
  };
  // A line is cut at the first separator, so "a | 1 | x" gives the label "a" and the value "1 |
  // x". With tabs on, the two characters backslash and t divide a line as a real tab does.
  // Trailing white space, including the \r of a CRLF line end, is removed, but leading spaces stay
  // because they may belong to the value.
  const Case cases[] = {
      {"one\r\ntwo  \n\n   \nthree", std::nullopt, false, {{"one", "one"}, {"two", "two"}, {"three", "three"}}},
      {"  lead\n", std::nullopt, false, {{"  lead", "  lead"}}},
      {"a | 1 | x\nnone\n", " | ", false, {{"a", "1 | x"}, {"none", "none"}}},
      {"a\tb\tc\nx\\ty\nplain\n", std::nullopt, true, {{"a", "b\tc"}, {"x", "y"}, {"plain", "plain"}}},
      {"a\tb\n", std::string(), true, {{"a", "b"}}},  // an empty separator counts as none
      {"a\tb\n", std::nullopt, false, {{"a\tb", "a\tb"}}},
      {"", std::nullopt, false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_options_lines(c.text, c.separator, c.tabs), c.options) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace cli
