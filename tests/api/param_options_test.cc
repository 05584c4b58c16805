// Option resolution: the source command's placeholders, the splitting of its output, and whole
// resolutions with real runs of small shell commands.
#include "api/param_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api/test_helpers.h"
#include "runner/runner.h"
#include "support/temp_home.h"
#include "util/fs.h"

namespace api {
namespace {

using api_test::run_sync;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks how a parameter's options come about, in three layers: splitting a command's output into
// options, filling values into the source command, and whole resolutions that run a shell command.
// The first two call one function per row of a table. The last writes a button.yml into a
// temporary home, resolves by button id and parameter name, and takes the outcome apart as either
// a list of options or a failure. The builder here makes the parameter for the splitting rows and
// sets only what changes how output is read.
model::ParamDef param_with(std::optional<std::string> separator, bool tabs = false,
                           std::optional<std::string> mode = std::nullopt) {
  model::ParamDef param;
  param.name = "p";
  param.separator = std::move(separator);
  if (tabs) param.tab_separated = true;
  param.output_mode = std::move(mode);
  return param;
}

TEST(OptionsFromOutputTest, LinesAndTheirSplits) {
  struct Case {
    const char* what;
    std::string output;
    model::ParamDef param;
    std::vector<ParamOption> options;
  };
  // Each expected pair is display, then value; a line that is not split stands for both. With "=",
  // the line "a=b=c" is cut at its first "=", so the display is "a" and the value keeps the rest,
  // "b=c". Trailing white space goes before the split: "x" and a tab becomes "x", has no tab left
  // to split at, and gives "x" twice.
  const Case cases[] = {
      {"blank lines are skipped", "a\n\nb\n", param_with(std::nullopt), {{"a", "a"}, {"b", "b"}}},
      {"trailing blanks and CRLF go", "a \r\nb\r\n", param_with(std::nullopt), {{"a", "a"}, {"b", "b"}}},
      {"the last line needs no line feed", "a\nb", param_with(std::nullopt), {{"a", "a"}, {"b", "b"}}},
      {"leading blanks stay", "  a\n", param_with(std::nullopt), {{"  a", "  a"}}},
      {"only blank lines", " \n\r\n\t\n", param_with(std::nullopt), {}},
      {"nothing", "", param_with(std::nullopt), {}},
      {"a separator splits at its first place, parts untrimmed",
       "k = v\nnone\na=b=c\n",
       param_with("="),
       {{"k ", " v"}, {"none", "none"}, {"a", "b=c"}}},
      {"a longer separator", "one :: 1\n", param_with("::"), {{"one ", " 1"}}},
      {"an empty separator counts as none", "a=b\n", param_with(""), {{"a=b", "a=b"}}},
      {"a separator wins over tabs", "a\tb|c\n", param_with("|", true), {{"a\tb", "c"}}},
      {"tabs split at the first tab", "x\t1\ty\n", param_with(std::nullopt, true), {{"x", "1\ty"}}},
      {"without a tab, a backslash-t pair splits", "x\\t1\n", param_with(std::nullopt, true), {{"x", "1"}}},
      {"a tab comes before an earlier backslash-t", "a\\tb\tc\n", param_with(std::nullopt, true), {{"a\\tb", "c"}}},
      {"a trailing tab is white space, removed first", "x\t\n", param_with(std::nullopt, true), {{"x", "x"}}},
      {"without tabSeparated a tab is text", "x\t1\n", param_with(std::nullopt), {{"x\t1", "x\t1"}}},
      {"repeats stay", "a\na\n", param_with(std::nullopt), {{"a", "a"}, {"a", "a"}}},
      {"a line of non-ASCII space only", "\xE3\x80\x80\n", param_with(std::nullopt), {}},
      {"all output", "a\nb\n", param_with(std::nullopt, false, "all"), {{"all output", "a\nb\n"}}},
      {"all output of nothing", "", param_with(std::nullopt, false, "all"), {{"all output", ""}}},
      {"ALL is not all", "a\nb\n", param_with(std::nullopt, false, "ALL"), {{"a", "a"}, {"b", "b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(options_from_output(c.output, c.param), c.options) << c.what;
}

TEST(FillSourceCommandTest, PlaceholdersAreQuotedOnce) {
  // The key " a" starts with a blank and has a value. So "{{ a}}" staying as written below shows
  // that the form of the name is refused; a name that merely had no value would give ''.
  const model::ParamValues values = {{"a", "x y"}, {"q", "it's"}, {"inner", "{{a}}"}, {" a", "spaced"}};
  struct Case {
    const char* source;
    const char* filled;
  };
  // A value becomes one single-quoted shell word. A quote inside it closes the word, adds an
  // escaped quote and opens it again, so it's turns into 'it'\''s'. A missing value still gives
  // '', which keeps the command's later arguments in their places.
  const Case cases[] = {
      {"echo {{a}}", "echo 'x y'"},
      {"echo {{missing}}", "echo ''"},
      {"echo {{q}}", "echo 'it'\\''s'"},
      {"echo {{inner}}", "echo '{{a}}'"},            // a value is never scanned again
      {"echo {{ a}} {{a }}", "echo {{ a}} {{a }}"},  // white space at an end: left as written
      {"echo {{}}", "echo {{}}"},
      {"echo {{a}}{{a}}", "echo 'x y''x y'"},
      {"echo {{a", "echo {{a"},  // no closing braces: the scan ends
      {"echo {{a}} {{b", "echo 'x y' {{b"},
      {"echo {{x{{a}}", "echo ''"},  // the placeholder runs to the first "}}": its name is "x{{a"
      {"no placeholders", "no placeholders"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_source_command(c.source, values), c.filled) << c.source;
}

TEST(ParamOptionTest, WritesDisplayThenValue) {
  EXPECT_EQ(util::to_compact(ParamOption{"b", "a"}.to_json()), R"({"display":"b","value":"a"})");
}

class ResolveOptionsTest : public ::testing::Test {
 protected:
  // yaml_rest lands at the top level of button.yml, after the id and title, so it must start at
  // column zero.
  void button(const std::string& id, const std::string& yaml_rest) {
    home_.write(".knobulate/buttons/" + id + "/button.yml", "id: " + id + "\ntitle: " + id + "\n" + yaml_rest);
  }
  OptionsOutcome resolve(const std::string& id, const std::string& name, model::ParamValues values = {}) {
    return run_sync(resolve_options(runner_, id, name, std::move(values)));
  }
  // A copy: the outcome is often a temporary.
  static OptionsFailure failure_of(const OptionsOutcome& outcome) {
    const OptionsFailure* failure = std::get_if<OptionsFailure>(&outcome);
    // An outcome with options yields a made-up failure marked "(resolved)". Its kind is
    // UnknownButton as well, so only the error text tells it from a real one.
    return failure ? *failure : OptionsFailure{OptionsFailure::Kind::UnknownButton, "(resolved)", {}, {}};
  }

  // Declared before the runner, so it is in place when the runner is created and outlives this
  // handle to it.
  test_support::TempHome home_;
  std::shared_ptr<runner::Runner> runner_ = runner::Runner::create();
};

TEST_F(ResolveOptionsTest, RunsTheSourceCommandWithQuotedValuesAndRecordsTheRun) {
  button("deploy",
         "enabled: false\n"
         "command: deploy {{env}} {{branch}}\n"
         "params:\n"
         "  - name: env\n    default: prod\n"
         "  - name: branch\n    type: command\n    separator: '|'\n"
         "    sourceCommand: printf 'main|%s\\n\\nfix|%s\\n' {{env}} {{nothing}}\n");
  // The value holds a quote and a placeholder to show that both reach printf as plain text. The
  // command prints "main|it's {{x}}", an empty line and "fix|", since {{nothing}} has no value and
  // is filled as ''. The button is disabled, which does not stop its options from resolving.
  OptionsOutcome outcome = resolve("deploy", "branch", {{"env", "it's {{x}}"}});
  ASSERT_TRUE(std::holds_alternative<std::vector<ParamOption>>(outcome)) << failure_of(outcome).error;
  EXPECT_THAT(std::get<0>(outcome), ElementsAre(ParamOption{"main", "it's {{x}}"}, ParamOption{"fix", ""}));

  // The run is an ordinary one of the button, under the option label.
  std::optional<runner::RunStatus> status = runner::Runner::run_status("deploy");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->invoked_by, "chain option-resolve");
  EXPECT_EQ(status->mode, "short");
}

TEST_F(ResolveOptionsTest, FailuresInTheirOrder) {
  // The name n is there twice: first with bounds and no source command, then with a source command
  // and no bounds. Which one a lookup picks shows in the error.
  button("b",
         "command: run {{n}}\n"
         "params:\n"
         "  - name: n\n    type: number\n    min: 1\n    max: 5\n"
         "  - name: plain\n"
         "  - name: fails\n    sourceCommand: echo oops >&2; exit 3\n"
         "  - name: n\n    sourceCommand: echo second\n");
  using Kind = OptionsFailure::Kind;
  EXPECT_EQ(failure_of(resolve("B", "n")).kind, Kind::UnknownButton);
  EXPECT_EQ(failure_of(resolve("B", "n")).error, "unknown button id");
  EXPECT_EQ(failure_of(resolve("b", "N")).error, "unknown param");

  // Bounds come before the missing source command, whichever parameter the value is for.
  const OptionsFailure out = failure_of(resolve("b", "plain", {{"n", "9"}}));
  // The value 9 is for n, while the options asked for are those of plain. Were the bounds checked
  // later, the error would be the one about the missing source command.
  EXPECT_EQ(out.kind, Kind::OutOfRange);
  ASSERT_TRUE(out.out_of_range);
  EXPECT_EQ(out.out_of_range->message,
            "parameter \"n\" value \"9\" is above the allowed maximum 5 (allowed range 1..5)");
  EXPECT_EQ(failure_of(resolve("b", "plain")).error, "param has no source_command");
  EXPECT_EQ(failure_of(resolve("b", "n")).error, "param has no source_command") << "the first parameter of a name";

  const OptionsFailure failed = failure_of(resolve("b", "fails"));
  EXPECT_EQ(failed.kind, Kind::SourceFailed);
  EXPECT_EQ(failed.error, "source_command failed");
  EXPECT_EQ(failed.stderr_text, "oops\n");
  // The failed run stays in the history under the option label.
  std::string history;
  for (const auto& file : std::filesystem::directory_iterator(home_.program_dir() / "buttons/b/history"))
    history += util::read_file(file.path()).value();
  EXPECT_THAT(history, HasSubstr("\"invoked_by\":\"chain option-resolve\""));
  EXPECT_THAT(history, HasSubstr("oops"));
}

}  // namespace
}  // namespace api
