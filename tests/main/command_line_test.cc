/*
 * Checks how the argument list becomes a CommandLine and how an access word becomes the launch
 * scope. The parsing tests are tables of arguments and expected results, fed through parse(),
 * which puts a program name in front. The scope tests call take_launch_scope directly and also
 * look at store::launch_override(), which outlives a single call, so they compare it with an
 * earlier reading and don't assume it starts empty.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include "store/bind_scope.h"

namespace app {
namespace {

using Args = std::vector<std::string>;

// Takes the list by value because it inserts the program name at the front. The parser scans that
// element too, so the name has to be one that matches no option.
CommandLine parse(Args args) {
  args.insert(args.begin(), "knobulator-desktop");
  return parse_command_line(args);
}

TEST(CommandLineTest, HelpAndVersionFirstOneWinsAndNeverAfterRun) {
  struct Case {
    Args args;
    CommandLine::Info info;
  };
  // The scan stops at the first help or version option, so "-V", "-h" gives Version, and it also
  // ends at "--run": "--help" before it counts, "--help" after it is left to the run mode.
  const Case cases[] = {
      {{"-h"}, CommandLine::Info::Help},
      {{"--help"}, CommandLine::Info::Help},
      {{"-V"}, CommandLine::Info::Version},
      {{"--version"}, CommandLine::Info::Version},
      {{"-V", "-h"}, CommandLine::Info::Version},
      {{"--hidden", "--help", "--version"}, CommandLine::Info::Help},
      {{"--help", "--run", "x"}, CommandLine::Info::Help},
      {{"--run", "x", "--help"}, CommandLine::Info::None},
      {{"-hV"}, CommandLine::Info::None},  // no combined short options
      {{"-H"}, CommandLine::Info::None},   // case matters
      {{"--HELP"}, CommandLine::Info::None},
      {{"--versionx"}, CommandLine::Info::None},  // nothing appended
      {{"--version=1"}, CommandLine::Info::None},
      {{}, CommandLine::Info::None},
  };
  // Printing the arguments on a mismatch names the failing row, since all rows share one
  // assertion.
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args).info, c.info) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineTest, ModesFlagsAndValues) {
  struct Case {
    Args args;
    CommandLine expected;
  };
  // Builds an expected value from a default CommandLine plus the edits of one row. Fields a row
  // doesn't mention must therefore keep their defaults.
  auto line = [](auto edit) {
    CommandLine l;
    edit(l);
    return l;
  };
  // Whole structures are compared, so a row also fails when an option sets a field it shouldn't.
  // For "--access", "--hidden" the second word is used up as the value, and hidden has to stay
  // unset.
  const Case cases[] = {
      {{}, CommandLine{}},
      {{"--hidden"}, line([](CommandLine& l) { l.hidden = true; })},
      {{"--tray"}, line([](CommandLine& l) { l.hidden = true; })},
      {{"--background"}, line([](CommandLine& l) { l.hidden = true; })},
      {{"--connect"}, line([](CommandLine& l) { l.headless = true; })},
      {{"--headless", "--hidden"}, line([](CommandLine& l) { l.headless = l.hidden = true; })},
      {{"--unknown", "-x", "stray"}, CommandLine{}},
      // An option's value is the next argument, whatever it looks like.
      {{"--access", "--hidden"}, line([](CommandLine& l) { l.access = "--hidden"; })},
      {{"--scope", "lan"}, line([](CommandLine& l) { l.access = "lan"; })},
      {{"--access=wan"}, line([](CommandLine& l) { l.access = "wan"; })},
      {{"--access="}, line([](CommandLine& l) { l.access = ""; })},
      // The later value wins, whichever form gave it.
      {{"--access=", "--access", "wan"}, line([](CommandLine& l) { l.access = "wan"; })},
      {{"--access", "lan", "--access=x"}, line([](CommandLine& l) { l.access = "x"; })},
      {{"--scope=lan"}, CommandLine{}},  // "--scope" has no "=" form
      {{"--access"}, CommandLine{}},     // a value option as the last argument is ignored
      {{"--validate"}, CommandLine{}},
      {{"--validate", "a"}, line([](CommandLine& l) { l.validate_id = "a"; })},
      {{"--validate", "a", "--validate", "b"}, line([](CommandLine& l) { l.validate_id = "b"; })},
      {{"--validate", "--hidden"}, line([](CommandLine& l) { l.validate_id = "--hidden"; })},
      // Everything after the first "--run" belongs to the run mode.
      {{"--run"}, line([](CommandLine& l) { l.run_args = Args{}; })},
      {{"--run", "x", "--help"}, line([](CommandLine& l) {
         l.run_args = Args{"x", "--help"};
       })},
      {{"--run", "b", "--validate", "a"}, line([](CommandLine& l) {
         // "--validate" comes after "--run" here, so it is passed on as plain text and validate_id
         // stays at its default. The next row swaps the order and both fields are filled.
         l.run_args = Args{"b", "--validate", "a"};
       })},
      {{"--validate", "a", "--run", "b"}, line([](CommandLine& l) {
         l.validate_id = "a";
         l.run_args = Args{"b"};
       })},
      {{"--hidden", "--run", "b", "--run", "--headless"}, line([](CommandLine& l) {
         l.hidden = true;
         // Only the first "--run" is a separator. The second one and "--headless" are kept as run
         // arguments, so headless isn't set, while "--hidden" before the separator still counts.
         l.run_args = Args{"b", "--run", "--headless"};
       })},
      {{"--headless", "--run", "b"}, line([](CommandLine& l) {
         l.headless = true;
         l.run_args = Args{"b"};
       })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineTest, TheProgramPathIsScannedLikeAnyArgument) {
  // The scans walk the arguments exactly as the process received them, the program path first.
  EXPECT_EQ(parse_command_line({"--run", "x"}).run_args, Args{"x"});
  // No program name is added here, so the option sits at index 0 and is still recognised.
  EXPECT_EQ(parse_command_line({"--version"}).info, CommandLine::Info::Version);
}

TEST(LaunchScopeTest, ScopeWordsAreStoredAsTypedAndOthersRefused) {
  struct Case {
    std::string value;
    std::optional<store::BindScope> scope;
  };
  const Case cases[] = {
      {"LAN", store::BindScope::Lan},
      {"localhost", store::BindScope::Loopback},
      {" wan ", store::BindScope::Global},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(take_launch_scope(c.value), c.scope) << c.value;
    // The override keeps the raw text even though matching ignores case and surrounding spaces: "
    // wan " gives Global, yet is stored with its spaces after "--access ".
    EXPECT_EQ(store::launch_override(), "--access " + c.value);
  }
}

TEST(LaunchScopeTest, InvalidValueWritesOneLineAndKeepsTheSavedScope) {
  // An earlier test in the same process may have left an override, so the value is noted now and
  // compared at the end.
  const std::optional<std::string> before = store::launch_override();
  // No value given means no scope, and the override stays as it was.
  EXPECT_EQ(take_launch_scope(std::nullopt), std::nullopt);
  for (std::string value : {"", "--hidden", "everywhere"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(take_launch_scope(value), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "invalid --access value \"" + value + "\" (want localhost|lan|wan) — ignoring, using saved scope\n");
  }
  EXPECT_EQ(store::launch_override(), before);
}

}  // namespace
}  // namespace app
