// The program's window commands in the real window: a page loaded from knb://app calls them
// through the bridge and gets the dispatcher's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"

namespace window_test {
namespace {

using ::testing::HasSubstr;

// Two button bundles are written to the home folder, then the harness program starts and its log
// is polled until the results line appears. That line holds a JSON object with one entry per call,
// either ok with a value or error with a text, and the checks search it as plain text. The last
// two checks leave the log and look at the disk.
TEST(CommandsWindowTest, ThePageOfTheWindowGetsTheDispatchersAnswers) {
  write_file(home() / ".knobulate/buttons/hello/button.yml",
             "id: hello\ntitle: Hello\ncommand: printf 'hi %s' {{who}}\nparams:\n  - name: who\n");
  // The doubled backslashes leave \n for the shell's printf, which then prints two lines. The
  // separator splits each one, so Main|main is expected back as display Main and value main.
  write_file(home() / ".knobulate/buttons/picker/button.yml",
             "id: picker\ntitle: Picker\ncommand: echo {{branch}}\nparams:\n  - name: branch\n"
             "    sourceCommand: printf 'Main|main\\nDev|dev\\n'\n    separator: '|'\n");
  Program program(KNB_COMMANDS_HARNESS, {}, "commands-harness");
  ASSERT_TRUE(wait_until([&] { return program.log().find("[harness] results") != std::string::npos; }, 60s))
      << program.log();
  std::string log = program.log();
  std::smatch found;
  // The dot stops at a line end, so the group takes the rest of this one log line.
  ASSERT_TRUE(std::regex_search(log, found, std::regex("\\[harness\\] results (.*)")));
  std::string results = found[1].str();
  EXPECT_THAT(results, HasSubstr(R"("origin":"knb://app")"));
  // KNB_PORT is set by the Program constructor when the environment lacks it, so it can be read
  // only after the program was started.
  EXPECT_THAT(results,
              HasSubstr(R"("api_base":{"ok":"http://127.0.0.1:)" + std::string(std::getenv("KNB_PORT")) + R"("})"));
  EXPECT_THAT(results, HasSubstr(R"("token":{"ok":"harness-token-0123456789"})"));
  EXPECT_THAT(results, HasSubstr(R"("ids":["hello","picker"])"));
  EXPECT_THAT(results,
              HasSubstr(R"("options":{"ok":[{"display":"Main","value":"main"},{"display":"Dev","value":"dev"}]})"));
  EXPECT_THAT(results, HasSubstr(R"("run":{"ok":"hi window"})"));
  EXPECT_THAT(
      results,
      HasSubstr(
          R"("no_id":{"error":"invalid args `id` for command `run_button`: command run_button missing required key id"})"));
  EXPECT_THAT(results, HasSubstr(R"("unknown":{"error":"Command Get_Buttons not found"})"));
  // The x delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_THAT(results, HasSubstr(R"x("too_large":{"error":"file too large (5 MB cap)"})x"));
  EXPECT_THAT(results, HasSubstr(R"("resource":{"ok":null})"));
  EXPECT_EQ(slurp(home() / ".knobulate/buttons/hello/small.bin"), "hi");
  EXPECT_FALSE(std::filesystem::exists(home() / ".knobulate/buttons/hello/big.bin"));
}

}  // namespace
}  // namespace window_test
