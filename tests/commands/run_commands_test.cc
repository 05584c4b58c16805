// run_button from the window: its refusals before anything runs, and real runs of small shell
// commands through the program's runner.
#include "commands/run_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/run_routes.h"
#include "util/fs.h"
#include "window_call.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;

TEST_F(WindowCommandsTest, RunsAnswerTheirResultWhateverTheExitCode) {
  // The command ends with the exit code given as a parameter, 1 by default, so one bundle serves
  // for a failing and a succeeding run.
  bundle("", "hello",
         "command: printf 'hi %s' {{who}}; exit {{code}}\nparams:\n  - name: who\n    default: World\n"
         "  - name: code\n    default: '1'\n");
  // The value holds a quote and a space. It arrives whole only because values are quoted for the
  // shell when they are filled in; pasted in raw, the quote would break the command.
  util::Json result = value_of("run_button", {{"id", "hello"}, {"params", {{"who", "it's me"}}}});
  EXPECT_EQ(result["stdout"], "hi it's me");
  // A failing command is still an answered call. Rejections are kept for runs that never started.
  EXPECT_EQ(result["exit_code"], 1);
  EXPECT_EQ(result["timed_out"], false);
  EXPECT_EQ(result["button_id"], "hello");
  EXPECT_EQ(result["invoked_by"], "desktop Desk");
  // Recorded like every other run.
  EXPECT_TRUE(fs::exists(home_.root() / ".knobulate/buttons/hello/status.json"));

  EXPECT_EQ(value_of("run_button", {{"id", "hello"}, {"params", {{"code", "0"}}}})["stdout"], "hi World");
}

TEST_F(WindowCommandsTest, RefusalsComeBeforeAnyProcessStarts) {
  // Uses a twice, so the refusal must name it once: "missing params: a, b". Each command here
  // would leave a ran- file if it started.
  bundle("", "pair", "command: touch ran-{{a}}-{{b}}-{{a}}\n");
  // The placeholder other has no entry under params but still needs a value, because the command
  // text decides what is required.
  bundle("", "undeclared", "command: touch ran-{{who}}-{{other}}\nparams:\n  - name: who\n    default: me\n");
  bundle("", "bounded",
         "command: touch ran-{{n}}-{{m}}\nparams:\n  - name: n\n    type: number\n    default: '5'\n    min: 1\n"
         "    max: 10\n  - name: m\n    type: number\n    default: '1'\n    min: 1\n");
  struct Case {
    util::Json args;
    std::string rejection;
  };
  const std::vector<Case> cases = {
      {{{"id", "nope"}}, "unknown button id"},
      {{{"id", "Pair"}}, "unknown button id"},
      {{{"id", "pair"}}, "missing params: a, b"},
      {{{"id", "pair"}, {"params", {{"b", "1"}}}}, "missing params: a"},
      {{{"id", "undeclared"}}, "missing params: other"},
      {{{"id", "bounded"}, {"params", {{"n", "0"}}}},
       api::find_button("bounded")->def.first_out_of_range({{"n", "0"}})->message},
  };
  for (const Case& c : cases) EXPECT_EQ(rejection_of("run_button", c.args), c.rejection) << c.args;
  EXPECT_THAT(rejection_of("run_button", {{"id", "bounded"}, {"params", {{"n", "0"}}}}),
              ::testing::StartsWith("parameter \"n\" value \"0\" is below the allowed minimum 1"));
  for (const char* id : {"pair", "undeclared", "bounded"}) {
    // A run leaves a status file and a history folder, so their absence shows that the refusal
    // came first.
    EXPECT_FALSE(fs::exists(home_.root() / ".knobulate/buttons" / id / "status.json")) << id;
    EXPECT_FALSE(fs::exists(home_.root() / ".knobulate/buttons" / id / "history")) << id;
  }
  // A value that is not given is not compared with the bounds; defaults fill what is missing.
  EXPECT_EQ(value_of("run_button", {{"id", "bounded"}, {"params", {{"m", "2"}}}})["exit_code"], 0);
  EXPECT_TRUE(fs::exists(home_.root() / ".knobulate/buttons/bounded/ran-5-2"));
  EXPECT_EQ(value_of("run_button", {{"id", "undeclared"}, {"params", {{"other", "x"}}}})["exit_code"], 0);
  EXPECT_TRUE(fs::exists(home_.root() / ".knobulate/buttons/undeclared/ran-me-x"));
}

TEST_F(WindowCommandsTest, TheMissingNamesAreListedOnceEach) {
  model::ButtonDef def;
  // Spaces inside the braces do not count, so {{ b }} is b, and c is not missing because it has a
  // default.
  def.command = "{{a}} {{ b }} {{a}} {{c}}";
  def.params.push_back(model::ParamDef{.name = "c", .default_value = "3"});
  // Either order is accepted; what counts is that a appears once.
  EXPECT_THAT(commands::ipc_run_precheck(def, {}), AnyOf("missing params: a, b", "missing params: b, a"));
  // An empty string is a given value. Only an absent name is missing, and no text means that the
  // run may go ahead.
  EXPECT_EQ(commands::ipc_run_precheck(def, {{"a", ""}, {"b", ""}}), std::nullopt);
}

TEST_F(WindowCommandsTest, TheLabelIsTheCallersCleanedElseTheDesktops) {
  bundle("", "hello", "command: 'true'\n");
  // Control characters are dropped, the ends trimmed and the rest cut to 64 characters: "  ci\x07
  // job  " becomes "ci job". When nothing is left, as with blanks alone, the desktop's own label
  // is used.
  const std::vector<std::pair<util::Json, std::string>> cases = {
      {nullptr, "desktop Desk"},
      {"   ", "desktop Desk"},
      {"\x01\x02", "desktop Desk"},
      {"  ci\x07 job  ", "ci job"},
      {std::string(70, 'x'), std::string(64, 'x')},
  };
  for (const auto& [given, label] : cases)
    EXPECT_EQ(value_of("run_button", {{"id", "hello"}, {"invokedBy", given}})["invoked_by"], label) << given;
}

TEST_F(WindowCommandsTest, DeviceParametersNameThisDesktop) {
  bundle("", "dev", "command: printf %s {{target}}\nparams:\n  - name: target\n    type: device\n    default: phone\n");
  // Neither the given "elsewhere" nor the default "phone" is used: a device parameter is always
  // filled with this desktop.
  EXPECT_EQ(value_of("run_button", {{"id", "dev"}, {"params", {{"target", "elsewhere"}}}})["stdout"], "Desk");
  home_.write(".knobulate/channel.json", R"({"desk_id":" desk-42 ","secret":"s","name":"Desk"})");
  // With a desk_id in channel.json the trimmed id takes the place of the name. The file appeared
  // between two calls, so it is read again for the second one.
  EXPECT_EQ(value_of("run_button", {{"id", "dev"}})["stdout"], "desk-42");
}

TEST_F(WindowCommandsTest, TimeoutsFollowTheRunMode) {
  struct Case {
    std::string yaml;
    std::optional<uint64_t> timeout;
    std::string mode;
  };
  // Short runs get 5 seconds and long ones 600 unless a timeout is set, and a value below 1 is
  // raised to 1. A service differs: without a positive timeout it has no limit at all.
  // notify_on_done alone makes a run long, and the mode for schedule is reported as "scheduled".
  const std::vector<Case> cases = {
      {"runMode: short\n", 5, "short"},
      {"runMode: short\ntimeout: 0\n", 1, "short"},
      {"runMode: short\ntimeout: 42\n", 42, "short"},
      {"runMode: long\n", 600, "long"},
      {"notify_on_done: true\n", 600, "long"},
      {"runMode: schedule\ntimeout: -4\n", 1, "scheduled"},
      {"runMode: service\ntimeout: 0\n", std::nullopt, "service"},
      {"runMode: service\ntimeout: 3\n", 3, "service"},
  };
  for (const Case& c : cases) {
    util::Result<model::ButtonDef> def = model::ButtonDef::from_yaml("id: t\ncommand: echo {{x}}\n" + c.yaml);
    ASSERT_TRUE(def) << c.yaml;
    // Only builds the request and starts nothing, so limits of minutes can be checked at once. The
    // value "a b" is already quoted in the command.
    runner::RunRequest run = api::checked_run({.folder = "f", .def = *def}, {{"x", "a b"}}, "desktop Desk");
    EXPECT_EQ(run.timeout_secs, c.timeout) << c.yaml;
    EXPECT_EQ(run.mode, c.mode) << c.yaml;
    EXPECT_EQ(run.command, "echo 'a b'") << c.yaml;
    EXPECT_EQ(run.folder, "f");
  }
}

TEST_F(WindowCommandsTest, RunsOverlapOnTheWorkers) {
  // Each run waits until the other has started: they finish only when both run at once.
  bundle("", "one", "command: touch ../one.started; while [ ! -e ../two.started ]; do sleep 0.05; done\ntimeout: 20\n");
  // Run one after the other, the first would wait for a file that never comes until its 20 seconds
  // are up, and its exit code would not be 0.
  bundle("", "two", "command: touch ../two.started; while [ ! -e ../one.started ]; do sleep 0.05; done\ntimeout: 20\n");
  std::optional<platform::CommandAnswer> first, second;
  std::thread other([&] { first = call("run_button", {{"id", "one"}}); });
  second = call("run_button", {{"id", "two"}});
  // Joined before the first assertion, because a failing ASSERT leaves the function and a thread
  // still joinable would then end the program. It also makes reading first valid.
  other.join();
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  EXPECT_EQ(first->value()["exit_code"], 0);
  EXPECT_EQ(second->value()["exit_code"], 0);
}

// --- param_options -----------------------------------------------------------------------------

TEST_F(WindowCommandsTest, OptionsComeFromARecordedRunWithTheGivenValuesOnly) {
  // The source command prints one line for each option, and the separator splits it into display
  // and value: with env "a b" the line is "[a b]|host-a b".
  bundle("", "deploy",
         "command: deploy {{env}} {{host}}\nparams:\n  - name: env\n    default: prod\n"
         "  - name: host\n    sourceCommand: printf '[%s]|host-%s\\n' {{env}} {{env}}\n"
         "    separator: '|'\n");
  util::Json options = value_of("param_options", {{"id", "deploy"}, {"name", "host"}, {"params", {{"env", "a b"}}}});
  EXPECT_EQ(options, util::Json::parse(R"([{"display":"[a b]","value":"host-a b"}])"));
  // A value that is not given is the empty word, never the default.
  options = value_of("param_options", {{"id", "deploy"}, {"name", "host"}});
  EXPECT_EQ(options, util::Json::parse(R"([{"display":"[]","value":"host-"}])"));
  util::Result<std::string> status = util::read_file(home_.root() / ".knobulate/buttons/deploy/status.json");
  ASSERT_TRUE(status);
  // Resolving options is a run like any other and replaces the button's status, under a label of
  // its own that tells it from a run by the user.
  EXPECT_THAT(*status, ::testing::HasSubstr("chain option-resolve"));
}

TEST_F(WindowCommandsTest, OptionRefusalsComeBeforeAnythingRunsAndAFailedSourceSaysWhy) {
  // The source command leaves a file, writes to stderr and fails, so this one bundle shows both
  // whether it was started and how its failure is told.
  bundle("", "pick",
         "command: go {{n}} {{p}}\nparams:\n  - name: n\n    type: number\n    min: 1\n"
         "  - name: p\n    sourceCommand: touch ran; echo broken >&2; exit 2\n  - name: plain\n");
  const fs::path dir = home_.root() / ".knobulate/buttons/pick";
  struct Case {
    util::Json args;
    std::string rejection;
  };
  // Rows run from the outermost check inwards: the button, the parameter by its exact name, its
  // source command, then the bounds of the given values.
  const std::vector<Case> cases = {
      {{{"id", "nope"}, {"name", "p"}}, "unknown button id"},
      {{{"id", "pick"}, {"name", "P"}}, "unknown param"},
      {{{"id", "pick"}, {"name", "plain"}}, "param has no source_command"},
      // A missing source command is named before a value out of bounds.
      {{{"id", "pick"}, {"name", "plain"}, {"params", {{"n", "0"}}}}, "param has no source_command"},
      {{{"id", "pick"}, {"name", "p"}, {"params", {{"n", "0"}}}},
       api::find_button("pick")->def.first_out_of_range({{"n", "0"}})->message},
  };
  for (const Case& c : cases) EXPECT_EQ(rejection_of("param_options", c.args), c.rejection) << c.args;
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_FALSE(fs::exists(dir / "status.json"));

  // n has neither a value nor a default, and that does not stop the options from being resolved.
  // The rejection carries the command's stderr unchanged, with its line break.
  EXPECT_EQ(rejection_of("param_options", {{"id", "pick"}, {"name", "p"}}), "source_command failed: broken\n");
  EXPECT_TRUE(fs::exists(dir / "ran"));
  EXPECT_TRUE(fs::exists(dir / "history"));  // the failed run stays in the button's history
}

}  // namespace
}  // namespace commands_test
