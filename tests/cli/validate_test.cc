// --validate end to end: the report on stdout and the exit status of the real executable.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/validate.h"
#include "cli_fixture.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testing::CliTest;

// One run of --validate and the report it must give. The tables fill it by position, so the field
// order matters: name, yml, files, out, status. Throughout the tables a report with an ERROR line
// goes with status 1, while warnings alone leave it at 0.
struct Case {
  std::string name;  // also the bundle's id
  // Text of button.yml. It may hold "{root}" or "{home}" as well, as in the inhome and defaults
  // rows; check() hands it to bundle() as written and itself expands just the expected report.
  std::string yml;
  std::vector<std::pair<std::string, std::string>> files;  // more files of the bundle
  std::string out;                                         // the whole report; "{root}" and "{home}" are filled in
  int status;
};

// Adds the table loop to the CLI fixture. Tests that need nested folders, a second run or a
// partial match call bundle() and knb() directly.
class ValidateTest : public CliTest {
 protected:
  // Compares the whole of stdout, so the wording, the order of lines and the counts are all
  // pinned. The loop removes nothing between rows: bundles of earlier rows are still in the
  // library when a later one runs. Names within a table must differ, or a row would write into the
  // folder of an earlier one.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // All rows share the two expectations below, so this trace is what tells which bundle
      // failed.
      SCOPED_TRACE(c.name);
      bundle(c.name, c.yml);
      // Extra files go inside the bundle's folder, hence the prefix, and must exist before the run
      // because the report depends on what lies beside button.yml.
      for (const auto& [name, content] : c.files) file(c.name + "/" + name, content);
      test_support::Outcome outcome = knb({"--validate", c.name});
      // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
      EXPECT_EQ(outcome.out, expand(c.out));
      EXPECT_EQ(outcome.status, c.status);
    }
  }
};

// Pins both sides of the limits. A timeout of 86400 passes, while 86401 and 0 are warned about.
// Six hex digits pass as a color without "#", but "#3B82F" has five and is warned about. An
// unusual value of color_tl draws no line at all.
TEST_F(ValidateTest, CleanBundlesAndWarningsOnly) {
  // The summary has two forms here: "OK (0 issues)" when nothing was found, and counts followed by
  // WARNINGS ONLY otherwise. For example, looks collects color, shape and timeout, which gives 0
  // errors, 3 warnings and still status 0.
  check({
      {"hello",
       "id: hello\ntitle: Hello\ncommand: echo {{name}}\nparams:\n  - name: name\n    default: World\n",
       {},
       "validate hello: folder=\"\" path={root}/hello/button.yml title=\"Hello\" params=1\n"
       "validate hello: OK (0 issues)\n",
       0},
      {"edges",  // what just passes
       "id: edges\ntitle: E\ncommand: x\ncolor: \"3B82F6\"\nshape: circle\ntimeout: 86400\ncolor_tl: nonsense\n",
       {},
       "validate edges: folder=\"\" path={root}/edges/button.yml title=\"E\" params=0\n"
       "validate edges: OK (0 issues)\n",
       0},
      {"looks",
       "id: looks\ntitle: L\ncommand: x\ncolor: \"#3B82F\"\nshape: Square\ntimeout: 86401\n",
       {},
       "validate looks: folder=\"\" path={root}/looks/button.yml title=\"L\" params=0\n"
       "validate looks: WARN color \"#3B82F\" not a hex color\n"
       "validate looks: WARN unusual shape \"Square\"\n"
       "validate looks: WARN timeout 86401 out of 1..86400 (clamped at run)\n"
       "validate looks: 0 error(s), 3 warning(s) — WARNINGS ONLY\n",
       0},
      {"blue",
       "id: blue\ntitle: B\ncommand: x\ncolor: blue\ntimeout: 0\n",
       {},
       "validate blue: folder=\"\" path={root}/blue/button.yml title=\"B\" params=0\n"
       "validate blue: WARN color \"blue\" not a hex color\n"
       "validate blue: WARN timeout 0 out of 1..86400 (clamped at run)\n"
       "validate blue: 0 error(s), 2 warning(s) — WARNINGS ONLY\n",
       0},
  });
}

// When no record can be built, the "folder=... path=..." line is absent and the summary puts
// FAILED before the counts. Both differ from the report of a bundle that was read but has errors.
TEST_F(ValidateTest, BundlesThatCannotBeRead) {
  check({
      {"syntax",
       "id: syntax\ntitle: [unclosed\n",
       {},
       "validate syntax: ERROR yaml parse failed: did not find expected ',' or ']' at line 3 column 1, while "
       "parsing a flow sequence at line 2 column 8\n"
       "validate syntax: ERROR button def invalid: did not find expected ',' or ']' at line 3 column 1, while "
       "parsing a flow sequence at line 2 column 8\n"
       "validate syntax: FAILED (2 error(s), 0 warning(s))\n",
       1},
      {"items",  // the record fails, the document checks still speak
       "id: items\ncommand: x\nparams:\n  - name: a\n    colour: red\n  - x\n",
       {},
       "validate items: ERROR button def invalid: invalid type: string \"x\", expected struct ParamDef\n"
       "validate items: ERROR params[0] unknown key \"colour\"\n"
       "validate items: ERROR params[1] is not a mapping\n"
       "validate items: FAILED (3 error(s), 0 warning(s))\n",
       1},
      {"noid",
       "title: T\nschedule:\n  minute: 0\n",
       {},
       "validate noid: ERROR button def invalid: missing field `id`\n"
       "validate noid: WARN legacy block form — saving converts it to a cron string (e.g. schedule: \"0 9 * * 1\")\n"
       "validate noid: FAILED (1 error(s), 1 warning(s))\n",
       1},
      {"binary",
       "id: binary\ntitle: \xff\n",
       {},
       "validate binary: ERROR unreadable button.yml: stream did not contain valid UTF-8\n",
       1},
  });

  // No bundle of that name was written above, though the library is not empty. The answer is a
  // single line without a summary, and still status 1.
  test_support::Outcome none = knb({"--validate", "nope"});
  EXPECT_EQ(none.out, "validate nope: ERROR unknown button id (no bundle with that folder name)\n");
  EXPECT_EQ(none.status, 1);
}

// Bundles are looked up by folder name across nested folders, so two parents can each hold a
// "dup". One copy is examined in full and the clash itself counts as an error.
TEST_F(ValidateTest, DuplicateIdsExamineTheFirstInWalkOrder) {
  // The second copy in walk order is written first. If creation order decided, the title below
  // would be "Second".
  bundle("b/dup", "id: dup\ntitle: Second\ncommand: x\n");
  bundle("a/dup", "id: dup\ntitle: First\ncommand: x\n");
  test_support::Outcome outcome = knb({"--validate", "dup"});
  // The folder field is the path between the library root and the bundle: "a" here, empty for the
  // bundles directly under the root in the tables. The duplicate error lists both directories, in
  // walk order, after the line for the examined copy.
  EXPECT_EQ(outcome.out, expand("validate dup: folder=\"a\" path={root}/a/dup/button.yml title=\"First\" params=0\n"
                                "validate dup: ERROR duplicate id \"dup\": 2 bundles share this directory name: "
                                "{root}/a/dup, {root}/b/dup\n"
                                "validate dup: 1 error(s), 0 warning(s) — FAILED\n"));
  EXPECT_EQ(outcome.status, 1);

  // A broken first copy: the duplicate error comes first and is counted with the read errors.
  bundle("a/dup", "id: dup\ntitle: [\n");
  // b/dup is still readable, but the report stays with the first copy and doesn't fall back to it.
  outcome = knb({"--validate", "dup"});
  // Matched by line and by prefix, so the parser's own message text is not pinned here.
  std::vector<std::string> lines = testing::lines_of(outcome.out);
  // Must be fatal: the lines below index up to 3, which would be out of bounds in a shorter
  // report. The text after it prints the whole report on failure.
  ASSERT_EQ(lines.size(), 4u) << outcome.out;
  EXPECT_TRUE(lines[0].starts_with("validate dup: ERROR duplicate id \"dup\": 2 bundles")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("validate dup: ERROR yaml parse failed: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("validate dup: ERROR button def invalid: ")) << lines[2];
  // The count is one duplicate error plus two for the single syntax error, in the summary form
  // used for bundles that can't be read.
  EXPECT_EQ(lines[3], "validate dup: FAILED (3 error(s), 0 warning(s))");
  EXPECT_EQ(outcome.status, 1);
}

// The folder name is the identity the report uses, even when the id in the file says otherwise.
// Keys are matched by case, and a title of blanks counts as empty although the first line prints
// it unchanged.
TEST_F(ValidateTest, RecordIdentityAndKeys) {
  // In ident the five errors are two unknown keys, the id mismatch, the title and the command. The
  // key 1 is an integer, not a string, and is shown as an empty name. For history_limit, -1 is
  // refused, while the quoted " +7 " passes: surrounding blanks and a plus sign are accepted.
  check({
      {"ident",
       "id: other\ntitle: \" \"\ncommand: \"\"\nTitle: x\n1: one\n",
       {},
       "validate ident: folder=\"\" path={root}/ident/button.yml title=\" \" params=0\n"
       "validate ident: ERROR unknown top-level key \"Title\" — this app does not interpret it (the value is "
       "preserved as-is and gets a marker comment when saved)\n"
       "validate ident: ERROR unknown top-level key \"\" — this app does not interpret it (the value is "
       "preserved as-is and gets a marker comment when saved)\n"
       "validate ident: ERROR id \"other\" != bundle dir name \"ident\" (the app prefers the directory name — "
       "needs cleanup)\n"
       "validate ident: ERROR title is empty\n"
       "validate ident: ERROR command is empty\n"
       "validate ident: 5 error(s), 0 warning(s) — FAILED\n",
       1},
      {"limits",
       "id: limits\ntitle: T\ncommand: x\nhistory_limit: -1\n",
       {},
       "validate limits: folder=\"\" path={root}/limits/button.yml title=\"T\" params=0\n"
       "validate limits: ERROR history_limit: -1 is not a non-negative integer (0 = keep no run history; absent = "
       "100)\n"
       "validate limits: 1 error(s), 0 warning(s) — FAILED\n",
       1},
      {"limits2",
       "id: limits2\ntitle: T\ncommand: x\nhistory_limit: \" +7 \"\n",
       {},
       "validate limits2: folder=\"\" path={root}/limits2/button.yml title=\"T\" params=0\n"
       "validate limits2: OK (0 issues)\n",
       0},
  });
}

// Covers a schedule that is absent, valid, unusable without a user, malformed, or set for another
// run mode. Findings for the last are partly warnings, since such a schedule is ignored.
TEST_F(ValidateTest, Schedules) {
  // In weekly, who has a default and the device parameter dev needs none, so nothing is missing.
  // In unattended, "runMode: schedule" is treated as scheduled too, and a default of one blank
  // counts as missing. There x is used without being declared, so it shows up in both errors. In
  // badcron, minute 61 is above 59 and one bad expression yields two errors. In ignored, the
  // unknown key is an error even though the schedule itself has no effect.
  check({
      {"nosched",
       "id: nosched\ntitle: T\ncommand: x\nrunMode: scheduled\nschedule_enabled: false\n",
       {},
       "validate nosched: folder=\"\" path={root}/nosched/button.yml title=\"T\" params=0\n"
       "validate nosched: ERROR runMode: scheduled but no schedule — a cron string is required (e.g. schedule: "
       "\"0 9 * * 1\")\n"
       "validate nosched: WARN schedule_enabled: false but there is no schedule (runMode: scheduled + schedule) — "
       "ignored\n"
       "validate nosched: 1 error(s), 1 warning(s) — FAILED\n",
       1},
      {"weekly",  // the INFO line comes first and is not counted
       "id: weekly\ntitle: T\ncommand: echo {{who}} {{dev}}\nrunMode: scheduled\nschedule: \"0 9 * * 1\"\n"
       "params:\n  - name: who\n    default: me\n  - name: dev\n    type: device\n",
       {},
       "validate weekly: INFO schedule = Every month, Mon, 09:00 (host local time)\n"
       "validate weekly: folder=\"\" path={root}/weekly/button.yml title=\"T\" params=2\n"
       "validate weekly: OK (0 issues)\n",
       0},
      {"unattended",
       "id: unattended\ntitle: T\ncommand: echo {{who}} {{x}}\nrunMode: schedule\nschedule: \"@daily\"\n"
       "params:\n  - name: who\n    default: \" \"\n",
       {},
       "validate unattended: folder=\"\" path={root}/unattended/button.yml title=\"T\" params=1\n"
       "validate unattended: ERROR scheduled runs unattended, so every parameter needs a default (missing: who, x)\n"
       "validate unattended: ERROR command references {{x}} but no param \"x\"\n"
       "validate unattended: 2 error(s), 0 warning(s) — FAILED\n",
       1},
      {"badcron",
       "id: badcron\ntitle: T\ncommand: x\nrunMode: scheduled\nschedule: \"61 * * * *\"\n",
       {},
       "validate badcron: folder=\"\" path={root}/badcron/button.yml title=\"T\" params=0\n"
       "validate badcron: ERROR schedule cron \"61 * * * *\": minute: Invalid value “61” (allowed 0-59).\n"
       "validate badcron: ERROR schedule \"61 * * * *\": minute: Invalid value “61” (allowed 0-59).\n"
       "validate badcron: 2 error(s), 0 warning(s) — FAILED\n",
       1},
      {"ignored",
       "id: ignored\ntitle: T\ncommand: x\nrunMode: long\nschedule:\n  minute: 0\n  hour: 9\n  second: 1\n",
       {},
       "validate ignored: folder=\"\" path={root}/ignored/button.yml title=\"T\" params=0\n"
       "validate ignored: ERROR schedule unknown key \"second\" (want minute/hour/weekday/month)\n"
       "validate ignored: WARN legacy block form — saving converts it to a cron string (e.g. schedule: "
       "\"0 9 * * 1\")\n"
       "validate ignored: WARN schedule is only used with runMode: scheduled — ignored for the current runMode\n"
       "validate ignored: 1 error(s), 2 warning(s) — FAILED\n",
       1},
  });
}

// The path is judged after trimming and after ".." is applied, but messages about a path outside
// $HOME print it as it was written. Placeholders don't exempt a path from that check:
// /etc/{{name}}/{{day}}.sh is refused without knowing the values.
TEST_F(ValidateTest, OutputPathAndAutoOpen) {
  // In inhome, {home}/a/../out.sh comes to {home}/out.sh and gets just the extension warning; in
  // escape, {home}/../elsewhere leaves the home folder and is an error. In noext the four
  // backslashes of the source are two in the YAML text and one in the value. In kinds, 123 is a
  // number and the quoted "yes" a string, so neither has the wanted type. An output_auto_open of
  // false is accepted silently.
  check({
      {"outs",
       "id: outs\ntitle: T\ncommand: x {{name}}\nparams:\n  - name: name\noutput_path: \"/etc/{{name}}/{{day}}.sh\"\n"
       "output_auto_open: true\nrunMode: long\n",
       {},
       "validate outs: folder=\"\" path={root}/outs/button.yml title=\"T\" params=1\n"
       "validate outs: ERROR output_path references {{day}} but no param \"day\"\n"
       "validate outs: ERROR output_path: /etc/{{name}}/{{day}}.sh is an absolute path outside $HOME ({home}) — "
       "only paths under $HOME are allowed\n"
       "validate outs: WARN output_auto_open: true has no effect with run_mode: long — auto-open applies to "
       "run_mode: short (Immediate) only\n"
       "validate outs: 2 error(s), 1 warning(s) — FAILED\n",
       1},
      {"inhome",  // under $HOME after ".." is applied; the extension is refused
       "id: inhome\ntitle: T\ncommand: x\noutput_path: \" {home}/a/../out.sh \"\noutput_auto_open: false\n",
       {},
       "validate inhome: folder=\"\" path={root}/inhome/button.yml title=\"T\" params=0\n"
       "validate inhome: WARN output_path extension .sh is not in the openable allowlist — at run time the file "
       "is left where it is (not moved to history)\n"
       "validate inhome: 0 error(s), 1 warning(s) — WARNINGS ONLY\n",
       0},
      {"escape",
       "id: escape\ntitle: T\ncommand: x\noutput_path: \"{home}/../elsewhere/out.png\"\n",
       {},
       "validate escape: folder=\"\" path={root}/escape/button.yml title=\"T\" params=0\n"
       "validate escape: ERROR output_path: {home}/../elsewhere/out.png is an absolute path outside $HOME ({home}) "
       "— only paths under $HOME are allowed\n"
       "validate escape: 1 error(s), 0 warning(s) — FAILED\n",
       1},
      {"noext",
       "id: noext\ntitle: T\ncommand: x\noutput_path: \"~/reports\\\\result\"\n",
       {},
       "validate noext: folder=\"\" path={root}/noext/button.yml title=\"T\" params=0\n"
       "validate noext: WARN output_path has no extension — the file is still moved into history but cannot be "
       "opened\n"
       "validate noext: 0 error(s), 1 warning(s) — WARNINGS ONLY\n",
       0},
      {"placeholder_name",  // a name made by a placeholder is not judged
       "id: placeholder_name\ntitle: T\ncommand: x {{f}}\nparams:\n  - name: f\noutput_path: \"out/{{f}}\"\n",
       {},
       "validate placeholder_name: folder=\"\" path={root}/placeholder_name/button.yml title=\"T\" params=1\n"
       "validate placeholder_name: OK (0 issues)\n",
       0},
      {"kinds",
       "id: kinds\ntitle: T\ncommand: x\noutput_path: 123\noutput_auto_open: \"yes\"\n",
       {},
       "validate kinds: folder=\"\" path={root}/kinds/button.yml title=\"T\" params=0\n"
       "validate kinds: ERROR output_path: 123 is not a non-empty string\n"
       "validate kinds: ERROR output_auto_open: \"yes\" is not a boolean (true|false; absent = false)\n"
       "validate kinds: 2 error(s), 0 warning(s) — FAILED\n",
       1},
      {"blank",
       "id: blank\ntitle: T\ncommand: x\noutput_path: \"  \"\n",
       {},
       "validate blank: folder=\"\" path={root}/blank/button.yml title=\"T\" params=0\n"
       "validate blank: ERROR output_path: \"  \" is not a non-empty string\n"
       "validate blank: 1 error(s), 0 warning(s) — FAILED\n",
       1},
  });
}

// Findings follow the order of the parameters, with errors and warnings mixed, and the checks on
// references come after them. A parameter without a type is treated as "string".
TEST_F(ValidateTest, Parameters) {
  // In params, the repeated ok still counts, giving params=9, and the unknown type of 1x
  // suppresses the warning about multiple. In fine_params, min equal to max is a valid range, "
  // 2.5 " is numeric once trimmed, and a default stands in for select options or a sourceCommand;
  // that row fails solely because {{d}} is not declared. In sourced, dir is used by another
  // parameter's sourceCommand and tag by output_path, so neither is reported as unreferenced.
  check({
      {"params",
       "id: params\ntitle: T\ncommand: run {{ok}} {{1x}} {{n}} {{b}} {{s}} {{s2}} {{c}} {{m}} {{ok}}\n"
       "params:\n"
       "  - name: ok\n    min: 1\n    multiple: true\n"
       "  - name: 1x\n    type: colour\n    multiple: true\n"
       "  - name: ok\n"
       "  - name: n\n    type: number\n    default: abc\n    min: 5\n    max: 1.5\n    step: 0\n"
       "  - name: b\n    type: boolean\n    default: \"yes\"\n"
       "  - name: s\n    type: select\n    options: [\"a\", \" \"]\n"
       "  - name: s2\n    type: select\n    options: []\n"
       "  - name: c\n    type: command\n    outputMode: first\n"
       "  - name: m\n    type: upload\n    multiple: true\n",
       {},
       "validate params: folder=\"\" path={root}/params/button.yml title=\"T\" params=9\n"
       "validate params: WARN param \"ok\" min/max/step only apply to type number — ignored for type \"string\"\n"
       "validate params: WARN param \"ok\" multiple only applies to types file/upload — ignored for type "
       "\"string\"\n"
       "validate params: ERROR param name \"1x\" not a valid {token} identifier\n"
       "validate params: ERROR param \"1x\" unknown type \"colour\"\n"
       "validate params: ERROR duplicate param name \"ok\"\n"
       "validate params: ERROR param \"n\" number default \"abc\" is not numeric\n"
       "validate params: ERROR param \"n\" min 5 > max 1.5 (allowed range 5..1.5 is empty)\n"
       "validate params: ERROR param \"n\" step 0 must be > 0\n"
       "validate params: ERROR param \"b\" boolean default \"yes\" (true|false)\n"
       "validate params: WARN param \"s\" has an empty option entry\n"
       "validate params: ERROR param \"s2\" type=select with no options and no default (never selectable)\n"
       "validate params: ERROR param \"c\" type=command needs sourceCommand (or a static default)\n"
       "validate params: ERROR param \"c\" outputMode \"first\" (pick|all)\n"
       "validate params: 10 error(s), 3 warning(s) — FAILED\n",
       1},
      {"fine_params",
       "id: fine_params\ntitle: T\ncommand: run {{n}} {{b}} {{s}} {{c}} {{d}}\n"
       "params:\n"
       "  - name: n\n    type: number\n    default: \" 2.5 \"\n    min: 1\n    max: 1\n    step: 0.5\n"
       "  - name: b\n    type: boolean\n    default: \"false\"\n"
       "  - name: s\n    type: select\n    default: x\n"
       "  - name: c\n    type: command\n    default: static\n    outputMode: all\n"
       "  - name: _d9\n    type: text\n",
       {},
       "validate fine_params: folder=\"\" path={root}/fine_params/button.yml title=\"T\" params=5\n"
       "validate fine_params: ERROR command references {{d}} but no param \"d\"\n"
       "validate fine_params: WARN param \"_d9\" never referenced in command/sourceCommand\n"
       "validate fine_params: 1 error(s), 1 warning(s) — FAILED\n",
       1},
      {"spaced",  // "{{ name }}" names the parameter but is not its placeholder
       "id: spaced\ntitle: T\ncommand: echo {{ name }}\nparams:\n  - name: name\n",
       {},
       "validate spaced: folder=\"\" path={root}/spaced/button.yml title=\"T\" params=1\n"
       "validate spaced: WARN param \"name\" never referenced in command/sourceCommand\n"
       "validate spaced: 0 error(s), 1 warning(s) — WARNINGS ONLY\n",
       0},
      {"sourced",  // a placeholder in a source command or in output_path counts as a reference
       "id: sourced\ntitle: T\ncommand: ls {{file}}\noutput_path: \"out/{{tag}}.txt\"\n"
       "params:\n  - name: dir\n  - name: tag\n  - name: file\n    type: command\n    sourceCommand: ls {{dir}} "
       "{{nope}}\n",
       {},
       "validate sourced: folder=\"\" path={root}/sourced/button.yml title=\"T\" params=3\n"
       "validate sourced: ERROR param \"file\" sourceCommand references {{nope}} but no param \"nope\"\n"
       "validate sourced: 1 error(s), 0 warning(s) — FAILED\n",
       1},
  });
}

// Covers three separate questions: whether files named through $KNB_RES exist, whether files in
// the bundle are named at all, and whether default paths exist. The first gives errors, the others
// warnings.
TEST_F(ValidateTest, BundleFilesAndDefaultPaths) {
  // Must exist before check() runs. The parameter p in defaults points to it through {root}/..,
  // and without it the report would hold a seventh warning.
  file("../elsewhere.png", "");  // an existing absolute path
  // In res, the unreferenced .hidden is not reported. In defaults, the value of img is split into
  // lines: each is trimmed, the blank one is skipped, and the relative rel.png draws no warning.
  // The upload parameter with multiple is split likewise, but the file parameter one is a single
  // path, so its newline stays inside the message. The text parameter is not checked. A default
  // doesn't count as a reference, so here.png exists and is still reported as never referenced.
  check({
      {"res",
       "id: res\ntitle: T\ncommand: \"cat $KNB_RES/data/list.txt | sort; cat $KNB_RES/gone.txt\"\n"
       "params:\n  - name: f\n    type: command\n    sourceCommand: cat \"$KNB_RES/opts.txt\"\n",
       {{"data/list.txt", "x\n"}, {".hidden", ""}},
       "validate res: folder=\"\" path={root}/res/button.yml title=\"T\" params=1\n"
       "validate res: ERROR param \"f\" $KNB_RES/opts.txt missing (aux file not in bundle)\n"
       "validate res: ERROR $KNB_RES/gone.txt missing (aux file not in bundle)\n"
       "validate res: WARN param \"f\" never referenced in command/sourceCommand\n"
       "validate res: 2 error(s), 1 warning(s) — FAILED\n",
       1},
      {"loose",
       "id: loose\ntitle: T\ncommand: x\n",
       {{"notes.md", ""}},
       "validate loose: folder=\"\" path={root}/loose/button.yml title=\"T\" params=0\n"
       "validate loose: WARN bundle file \"notes.md\" never referenced via $KNB_RES\n"
       "validate loose: 0 error(s), 1 warning(s) — WARNINGS ONLY\n",
       0},
      {"defaults",
       "id: defaults\ntitle: T\ncommand: x {{img}} {{one}} {{p}} {{many}} {{txt}}\n"
       "params:\n"
       "  - name: img\n    type: image\n    default: \"~/nope.png\\n\\n  $KNB_RES/pic.png  "
       "\\nrel.png\\n$KNB_RES/here.png\"\n"
       "  - name: one\n    type: file\n    default: \" /no/such/a.txt\\n/b.txt \"\n"
       "  - name: p\n    type: path\n    default: \"{root}/../elsewhere.png\"\n"
       "  - name: many\n    type: upload\n    multiple: true\n    default: \"/nope1\\n/nope2\"\n"
       "  - name: txt\n    type: text\n    default: /nope3\n",
       {{"here.png", ""}},
       "validate defaults: folder=\"\" path={root}/defaults/button.yml title=\"T\" params=5\n"
       "validate defaults: WARN param \"img\" default path not found: ~/nope.png\n"
       "validate defaults: WARN param \"img\" default path not found: $KNB_RES/pic.png\n"
       "validate defaults: WARN param \"one\" default path not found: /no/such/a.txt\n/b.txt\n"
       "validate defaults: WARN param \"many\" default path not found: /nope1\n"
       "validate defaults: WARN param \"many\" default path not found: /nope2\n"
       "validate defaults: WARN bundle file \"here.png\" never referenced via $KNB_RES\n"
       "validate defaults: 0 error(s), 6 warning(s) — WARNINGS ONLY\n",
       0},
  });
}

// Files left by a run are ordinary bundle files to this check, so status.json and tail.log each
// give one warning. The history folder gives none of its own; only the missing history/x named in
// the command is an error.
TEST_F(ValidateTest, RunRecordsBesideTheBundleAreReportedEachOnce) {
  bundle("ran", "id: ran\ntitle: T\ncommand: cat $KNB_RES/history/x\n");
  file("ran/status.json", "{}");
  file("ran/tail.log", "");
  file("ran/history/2026-01.jsonl", "");
  test_support::Outcome outcome = knb({"--validate", "ran"});
  std::vector<std::string> lines = testing::lines_of(outcome.out);
  // One line for the bundle, one error, two warnings and the summary. It has to stop the test,
  // because the range and the indexes below rely on five lines.
  ASSERT_EQ(lines.size(), 5u) << outcome.out;
  EXPECT_EQ(lines[1], "validate ran: ERROR $KNB_RES/history/x missing (aux file not in bundle)");
  std::vector<std::string> warnings(lines.begin() + 2, lines.begin() + 4);
  std::sort(warnings.begin(), warnings.end());  // in the folder listing's order
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "validate ran: WARN bundle file \"status.json\" never referenced via $KNB_RES",
                          "validate ran: WARN bundle file \"tail.log\" never referenced via $KNB_RES",
                      }));
  EXPECT_EQ(lines[4], "validate ran: 1 error(s), 2 warning(s) — FAILED");
}

// Validation must leave the bundle as it was and not run its command. The one thing it may store
// is the path of the executable, which shows as a single line on stderr.
TEST_F(ValidateTest, ReadsNothingButTheLibraryAndWritesOnlyTheBinaryPath) {
  bundle("hello", "id: hello\ntitle: Hello\ncommand: echo hi\n");
  test_support::Outcome outcome = knb({"--validate", "hello"});
  EXPECT_EQ(outcome.status, 0);
  // This has to be the first run in the test, since the line appears when the stored path changes.
  // The whole of stderr is compared, so any further message would fail here.
  EXPECT_EQ(outcome.err, std::string("[settings] binary_path = ") + KNB_BINARY + "\n");
  // Neither of the run's record files may appear after a validation.
  EXPECT_FALSE(fs::exists(bundle_dir("hello/status.json")));
  EXPECT_FALSE(fs::exists(bundle_dir("hello/tail.log")));
  // The second time the stored path is the same: nothing to say.
  EXPECT_EQ(knb({"--validate", "hello"}).err, "");
}

}  // namespace
}  // namespace cli
