// One-shot runs of the real executable in its default mode, end to end: an output too large to
// hold in memory comes whole in the reply, and a run's processes end with the program however it
// ends (killed included), what is left of them at the next start.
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
  // The pid a command wrote into a file of its bundle, once it is there.
  uint32_t pid_in(const std::string& id, const std::string& file) const {
    uint32_t pid = 0;
    test_support::eventually([&] {
      util::Result<std::string> text = util::read_file(bundle(id) / file);
      if (!text || text->empty() || text->back() != '\n') return false;
      pid = static_cast<uint32_t>(std::stoul(*text));
      return true;
    });
    return pid;
  }
  // POST /api/run sent on a connection of its own whose reply nobody waits for.
  std::unique_ptr<test_support::HttpConnection> start_run(const std::string& id) {
    auto connection = std::make_unique<test_support::HttpConnection>(port_);
    const std::string body = R"({"id":")" + id + R"("})";
    connection->send_raw("POST /api/run HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token() +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
    return connection;
  }

  std::vector<uint32_t> strays_;
  void TearDown() override {
    for (uint32_t pid : strays_) (void)platform::signal_group(pid, SIGKILL);
  }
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

TEST_F(RunsTest, ARunEndsWithItsProgramAndWhatIsLeftOfItAtTheNextStart) {
  // The shell waits for a background child of its group, as a command of several steps does.
  button("slow", "echo $$ > shell.pid; sleep 3600 & echo $! > child.pid; wait");
  auto program = start_serving();
  auto request = start_run("slow");
  const uint32_t shell = pid_in("slow", "shell.pid"), child = pid_in("slow", "child.pid");
  ASSERT_NE(shell, 0u);
  ASSERT_NE(child, 0u);
  strays_.push_back(shell);
  ASSERT_TRUE(test_support::eventually([&] { return status("slow") && status("slow")->state == "running"; }));

  EXPECT_EQ(program->stop(SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(test_support::eventually([&] { return platform::process_gone(shell); }))
      << "the run's shell ends with the program";
  EXPECT_TRUE(platform::process_alive(child)) << "its own child is not told";
  EXPECT_EQ(status("slow")->state, "running");

  auto again = start_serving();
  EXPECT_TRUE(platform::process_gone(child)) << "the next start ends what is left of the run";
  ASSERT_TRUE(status("slow"));
  EXPECT_EQ(status("slow")->state, "done");
  EXPECT_EQ(status("slow")->exit_code, std::nullopt);
  EXPECT_TRUE(log_has("[runner] run " + status("slow")->run_id + " of slow outlived the program that started it"));
}

TEST_F(RunsTest, ARunOfAProgramThatStillRunsIsLeftAlone) {
  button("slow", "echo $$ > shell.pid; sleep 3600");
  button("quick", "echo hi");
  auto program = start_serving();
  auto request = start_run("slow");
  const uint32_t shell = pid_in("slow", "shell.pid");
  ASSERT_NE(shell, 0u);
  strays_.push_back(shell);
  ASSERT_TRUE(test_support::eventually([&] { return status("slow") && status("slow")->state == "running"; }));

  // Another copy of the program starts (here the run mode) while the first one runs the button.
  test_support::RunningProgram other(KNB_BINARY, {"--run", "quick"}, (home_.root() / "run-output.txt").string());
  EXPECT_EQ(other.wait_for_exit(std::chrono::seconds(60)), 0);
  EXPECT_TRUE(platform::process_alive(shell));
  EXPECT_EQ(status("slow")->state, "running");
}

}  // namespace
}  // namespace app
