// One-shot runs of the real executable in its default mode, end to end: an output too large to
// hold in memory comes whole in the reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "main/serving_program.h"
#include "platform/process.h"
#include "runner/runner.h"
#include "util/json.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class RunsTest : public ServingProgramTest {
 protected:
  fs::path bundle(const std::string& id) const { return home_.program_dir() / "buttons" / id; }
  // A button with room enough to run on a loaded machine.
  void button(const std::string& id, const std::string& command) {
    home_.write(".knobulate/buttons/" + id + "/button.yml",
                "id: " + id + "\ntitle: " + id + "\ncommand: '" + command + "'\ntimeout: 3600\n");
  }
  std::optional<runner::RunStatus> status(const std::string& id) const { return runner::read_status_in(bundle(id)); }
};

TEST_F(RunsTest, AnOutputTooLargeToKeepInMemoryComesWholeInTheReply) {
  // Some 2 MiB of text on stdout, with bytes that are not UTF-8 and characters JSON escapes.
  button("big",
         "i=0; while [ $i -lt 80000 ]; do printf \"line %d caf\\303\\251 \\\"q\\\"\\t\\377\\n\" $i; "
         "i=$((i+1)); done; echo tail-of-stdout; echo oops >&2");
  auto program = start_serving();
  test_support::HttpReply reply =
      test_support::http_request(port_, "POST", "/api/run", bearer(), R"({"id":"big"})", "application/json");
  ASSERT_EQ(reply.status, 200u) << reply.body.substr(0, 300);
  std::optional<util::Json> json = util::parse_json(reply.body);
  ASSERT_TRUE(json);
  std::string expected;
  for (int i = 0; i < 80000; ++i) expected += "line " + std::to_string(i) + " caf\xC3\xA9 \"q\"\t\xEF\xBF\xBD\n";
  expected += "tail-of-stdout\n";
  EXPECT_EQ((*json)["stdout"], expected);
  EXPECT_EQ((*json)["stderr"], "oops\n");
  EXPECT_EQ((*json)["exit_code"], 0);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(reply.body, util::to_compact(*json)) << "written as the JSON library writes it";

  // Nothing of the spool is left in the program folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(home_.program_dir()))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::HasSubstr("spool")));
}

}  // namespace
}  // namespace app
