// The phone channel in the real executable: the headless console (standard input as a file and
// as a pipe, signals, "quit") and the control REST in both modes, against the fake relay hub on
// 127.0.0.1, with a temporary home and free ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fake_hub/fake_hub.h"
#include "support/http_client.h"
#include "support/run_binary.h"
#include "support/running_program.h"
#include "support/temp_home.h"
#include "test_phone/test_phone.h"
#include "util/fs.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using dc::chan::testing::FakeHub;
using test_support::HttpReply;
using test_support::RunningProgram;

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : channel_port_(test_support::free_port()), api_port_(test_support::free_port()) {
    ::setenv("KNB_HUB_URL", hub_.url().c_str(), 1);
    ::setenv("KNB_CHANNEL_PORT", std::to_string(channel_port_).c_str(), 1);
    ::setenv("KNB_PORT", std::to_string(api_port_).c_str(), 1);
    for (const char* name : {"KNB_CHANNEL_AUTOAPPROVE", "KNB_QUIT_REASON", "KNB_BIND", "DISPLAY", "WAYLAND_DISPLAY",
                             "XDG_CONFIG_HOME", "KNB_FILES_ROOT"})
      ::unsetenv(name);
  }

  std::unique_ptr<RunningProgram> start(std::vector<std::string> args, test_support::ProgramInput input = {}) {
    auto program = std::make_unique<RunningProgram>(KNB_BINARY, std::move(args), output_file().string(), input);
    EXPECT_TRUE(program->started());
    return program;
  }

  fs::path output_file() const { return home_.root() / "output"; }
  fs::path log_file() const { return home_.program_dir() / "logs/desktop.log"; }
  // What the program wrote: its standard outputs, and the desktop log in the default mode.
  std::string output() const {
    std::string text;
    for (const fs::path& file : {output_file(), log_file()}) {
      if (util::Result<std::string> content = util::read_file(file)) text += *content;
    }
    return text;
  }
  bool output_has(const std::string& needle) const {
    return test_support::eventually([&] { return output().find(needle) != std::string::npos; });
  }
  // The first match of `pattern`'s group 1 in the output, once there is one.
  std::string wait_for(const std::string& pattern) const {
    std::string found;
    test_support::eventually([&] {
      std::smatch match;
      const std::string text = output();
      if (!std::regex_search(text, match, std::regex(pattern))) return false;
      found = match[1];
      return true;
    });
    return found;
  }

  std::string read(const std::string& name) const {
    util::Result<std::string> content = util::read_file(home_.program_dir() / name);
    return content ? *content : std::string();
  }
  std::string token() const { return read("desktop_token"); }
  HttpReply control(const std::string& method, const std::string& target, std::optional<std::string> body = {}) {
    return test_support::http_request(channel_port_, method, target, {{"Authorization", "Bearer " + token()}},
                                      std::move(body), std::string("application/json"));
  }
  bool control_serves() const { return output_has("[chan] control REST on http://127.0.0.1:" + port_text() + "/"); }
  // GET /api/channel/hub-state once the control REST answers it (the channel may still be
  // starting); the last reply when it never did.
  HttpReply hub_state() {
    HttpReply state;
    EXPECT_TRUE(test_support::eventually([&] {
      try {
        state = control("GET", "/api/channel/hub-state");
        return state.status == 200;
      } catch (const std::exception&) {
        return false;
      }
    })) << output();
    return state;
  }
  std::string port_text() const { return std::to_string(channel_port_); }

  // Pairs a phone with a key of this desk through the hub; its device id once approved.
  std::string pair_phone(const std::string& key, const std::string& name) {
    std::optional<std::string> pair_id = hub_.request_pairing(key, name);
    EXPECT_TRUE(pair_id.has_value()) << key;
    std::string dev_id;
    EXPECT_TRUE(test_support::eventually([&] {
      std::optional<std::string> approved = hub_.approved_device(pair_id.value_or(""));
      if (approved) dev_id = *approved;
      return approved.has_value();
    }));
    return dev_id;
  }

  // Pairs a phone at the headless console of `program`; its device id once approved.
  std::string pair_at_console(RunningProgram& program, const std::string& name) {
    EXPECT_TRUE(output_has("[chan] ready desk="));
    EXPECT_TRUE(program.write_stdin("key\n"));
    const std::string key = wait_for("KNB-PAIRING-KEY (\\S+)\n");
    EXPECT_FALSE(key.empty()) << output();
    return pair_phone(key, name);
  }

  FakeHub hub_;
  test_support::TempHome home_;
  uint16_t channel_port_;
  uint16_t api_port_;
};

// A paired phone that connects to the desk through the hub and reads its main channel.
class LivePhone {
 public:
  LivePhone(const std::string& hub_url, const std::string& dev_id, const std::string& bind_address = "127.0.0.1")
      : phone_(io_, hub_url, dev_id, bind_address) {}

  util::Status start() { return phone_.start(); }
  void send(const util::Json& message) { phone_.send_main(message); }

  // The next message of type `t` on the main channel, skipping others.
  std::optional<util::Json> next(const std::string& t) {
    std::optional<util::Json> found;
    test_support::eventually(
        [&] {
          io_.poll();
          phone_.pump();
          while (!found && !phone_.main_messages.empty()) {
            if (phone_.main_messages.front().value("t", "") == t) found = phone_.main_messages.front();
            phone_.main_messages.pop_front();
          }
          return found.has_value();
        },
        std::chrono::seconds(20));
    return found;
  }

 private:
  boost::asio::io_context io_;
  dc::chan::testing::TestPhone phone_;
};

TEST_F(ChannelTest, HeadlessConsoleReadsAFileAndQuitsWithoutAnnouncing) {
  const fs::path commands =
      home_.write("commands", "devices\n\nKey\nunpair  \nkey extra words\r\nnope\nquit\ndevices\n");
  auto program = start({"--headless"}, {.file = commands.string()});
  EXPECT_EQ(program->wait_for_exit(std::chrono::seconds(60)), 0) << output();
  const std::string text = output();
  for (const std::string& line :
       {"[chan] headless hub=" + hub_.url() + " ident=" + (home_.program_dir() / "channel.json").string() + "\n",
        std::string("[chan] ready desk=desk-1\n"),
        "[chan] control REST on http://127.0.0.1:" + port_text() + "/api/channel/*\n",
        std::string("[chan] devices: []\n"), std::string("[chan] unknown cmd: \n"),
        std::string("[chan] unknown cmd: Key\n"), std::string("[chan] usage: unpair <dev_id>\n"),
        std::string("[chan] unknown cmd: nope\n"), std::string("[chan] quit\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  EXPECT_EQ(text.find("[chan] devices: []\n"), text.rfind("[chan] devices: []\n")) << "nothing after quit";
  EXPECT_EQ(text.find("exit announce"), std::string::npos);

  std::smatch key;
  ASSERT_TRUE(std::regex_search(text, key, std::regex("KNB-PAIRING-KEY (\\S+)\n")));
  EXPECT_EQ(read("last_pairing_key"), key[1].str());
  struct stat info {};
  ASSERT_EQ(::stat((home_.program_dir() / "last_pairing_key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const util::Json& frame : hub_.frames_from_desks()) EXPECT_NE(frame.value("type", ""), "desk_going_away");
}

TEST_F(ChannelTest, HeadlessConsoleOnAPipePairsAPhoneAndASignalAnnouncesGoingAway) {
  auto program = start({"--headless"}, {.pipe = true});
  const std::string dev_id = pair_at_console(*program, "Pixel");  // headless mode approves by itself

  ASSERT_TRUE(program->write_stdin("devices\n"));
  EXPECT_TRUE(output_has("[chan] devices: [{\"dev_id\":\"" + dev_id + "\",\"name\":\"Pixel\",\"paired_at\":"))
      << output();
  ASSERT_TRUE(control_serves());
  EXPECT_EQ(control("GET", "/api/channel/hub-state").body, R"({"connected":true,"state":"connected"})");

  EXPECT_EQ(program->stop(SIGTERM), 0);
  EXPECT_NE(output().find("[chan] exit announce reason=quit \u2192 0 phone(s) (budget 600ms)\n"), std::string::npos)
      << output();
  bool told = false;
  for (const util::Json& frame : hub_.frames_from_desks())
    told |= frame.value("type", "") == "desk_going_away" && frame.value("to", "") == dev_id;
  EXPECT_TRUE(told) << "the hub carries the going-away frame to the known phone";
}

// The whole road on a server: a phone paired at the console connects through the hub, is
// greeted, hears of a change in the buttons folder, gets its calls answered, and is told when
// the desk goes away. The desk gathers its candidates as a user's does, on this machine's
// interfaces (KNB_ICE_BIND unset), and so does the phone.
TEST_F(ChannelTest, HeadlessServesAPhoneLiveAndTellsItWhenGoingAway) {
  ::unsetenv("KNB_ICE_BIND");
  ::setenv("KNB_ICE_LOG", "none", 1);
  auto program = start({"--headless"}, {.pipe = true});
  LivePhone phone(hub_.url(), pair_at_console(*program, "Pixel"), "0.0.0.0");
  ASSERT_TRUE(phone.start().ok());
  auto next = [&](const std::string& t) { return phone.next(t); };
  ASSERT_TRUE(next("base").has_value()) << output();

  home_.write(".knobulate/buttons/fresh/button.yml", "id: fresh\ntitle: Fresh\ncommand: true\n");
  std::optional<util::Json> changed = next("ev");
  ASSERT_TRUE(changed.has_value()) << output();
  EXPECT_EQ((*changed)["scope"], "buttons");

  phone.send({{"t", "rpc"}, {"id", 7}, {"method", "no_such_method"}});
  std::optional<util::Json> reply = next("rpc-res");
  ASSERT_TRUE(reply.has_value()) << output();
  EXPECT_EQ((*reply)["id"], 7);
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["error"], "unknown method no_such_method");

  // The desktop's answers: the library as the phone shows it, and a run the history then knows.
  phone.send({{"t", "rpc"}, {"id", 8}, {"method", "list_buttons"}});
  std::optional<util::Json> listing = next("rpc-res");
  ASSERT_TRUE(listing.has_value()) << output();
  EXPECT_EQ((*listing)["result"]["count"], 1);
  EXPECT_EQ((*listing)["result"]["buttons"][0]["id"], "fresh");
  phone.send({{"t", "rpc"}, {"id", 9}, {"method", "run"}, {"params", {{"id", "fresh"}, {"run_id", "run-9"}}}});
  std::optional<util::Json> ran = next("rpc-res");
  ASSERT_TRUE(ran.has_value()) << output();
  EXPECT_EQ((*ran)["result"]["exit_code"], 0) << ran->dump();
  phone.send({{"t", "rpc"}, {"id", 10}, {"method", "run_result"}, {"params", {{"id", "fresh"}, {"run_id", "run-9"}}}});
  std::optional<util::Json> found = next("rpc-res");
  ASSERT_TRUE(found.has_value()) << output();
  EXPECT_EQ((*found)["result"]["state"], "done") << found->dump();
  EXPECT_EQ((*found)["result"]["entry"]["run_id"], "run-9");

  EXPECT_EQ(program->stop(SIGTERM), 0);
  EXPECT_NE(output().find("[chan] exit announce reason=quit \u2192 1 phone(s) (budget 600ms)\n"), std::string::npos)
      << output();
  std::optional<util::Json> going = next("desk_going_away");
  ASSERT_TRUE(going.has_value());
  EXPECT_EQ((*going)["reason"], "quit");
}

// A hub link gone half-open must not eat the going-away budget: the desk sends its close frame
// and goes without waiting for a reply, so the phone it told is counted.
TEST_F(ChannelTest, AHubThatStoppedAnsweringDoesNotHoldTheQuit) {
  ::setenv("KNB_ICE_BIND", "127.0.0.1", 1);
  ::setenv("KNB_ICE_LOG", "none", 1);
  auto program = start({"--headless"}, {.pipe = true});
  LivePhone phone(hub_.url(), pair_at_console(*program, "Pixel"));
  ASSERT_TRUE(phone.start().ok());
  ASSERT_TRUE(phone.next("base").has_value()) << output();

  hub_.stall_desk_connections();
  EXPECT_EQ(program->stop(SIGTERM), 0);
  EXPECT_NE(output().find("[chan] exit announce reason=quit \u2192 1 phone(s) (budget 600ms)\n"), std::string::npos)
      << output();
  EXPECT_TRUE(phone.next("desk_going_away").has_value());
}

TEST_F(ChannelTest, HeadlessServesOnAfterTheEndOfInputUntilSigint) {
  ::setenv("KNB_QUIT_REASON", "update", 1);
  auto program = start({"--headless"});  // standard input ends at once
  ASSERT_TRUE(control_serves());
  EXPECT_EQ(hub_state().body, R"({"connected":false,"state":"idle"})");

  // Pairing through the control REST, then unpairing.
  HttpReply key = control("POST", "/api/channel/pairing-key");
  ASSERT_EQ(key.status, 200u) << key.body;
  const std::string dev_id = pair_phone(util::Json::parse(key.body)["key"], "Tablet");
  EXPECT_TRUE(test_support::eventually(
      [&] { return control("GET", "/api/channel/devices").body.find(dev_id) != std::string::npos; }));
  EXPECT_EQ(control("POST", "/api/channel/unpair", "{\"dev_id\":\"" + dev_id + "\"}").body, R"({"ok":true})");
  EXPECT_TRUE(output_has("[chan] unpaired " + dev_id + ": Ok(())\n"));
  EXPECT_EQ(control("GET", "/api/channel/devices").body, "[]");

  EXPECT_EQ(program->stop(SIGINT), 0);
  EXPECT_NE(output().find("[chan] exit announce reason=update \u2192 0 phone(s) (budget 600ms)\n"), std::string::npos);
  EXPECT_NE(output().find("[chan] going away reason=restart"), std::string::npos) << output();
}

// Without KNB_HUB_URL the built-in address is a placeholder, and the start says so once.
TEST_F(ChannelTest, HeadlessEndsWhenTheControllerCannotStart) {
  for (const bool hub_named : {true, false}) {
    if (hub_named)
      ::setenv("KNB_HUB_URL", "http://127.0.0.1:1/hub", 1);
    else
      ::unsetenv("KNB_HUB_URL");
    test_support::Outcome outcome = test_support::run_binary(KNB_BINARY, {"--connect"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("chan init: "), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("[chan] ready"), std::string::npos);
    const size_t said =
        outcome.err.find("[chan] no hub configured: https://hub.knobulator.invalid/hub is a placeholder");
    EXPECT_EQ(said == std::string::npos, hub_named) << outcome.err;
    if (said != std::string::npos) {
      EXPECT_EQ(outcome.err.find("no hub configured", said + 24), std::string::npos);
    }
  }
}

TEST_F(ChannelTest, TheDefaultModeServesTheControlRestWithTheApisToken) {
  ::setenv("KNB_CHANNEL_AUTOAPPROVE", "0", 1);
  auto program = start({});
  ASSERT_TRUE(output_has("[chan] gui ready desk=desk-1 auto=false\n")) << output();
  EXPECT_TRUE(output_has("[chan] files root = " + home_.root().string() + "\n"));
  ASSERT_TRUE(control_serves());
  EXPECT_EQ(hub_state().body, R"({"connected":false,"state":"idle"})");

  // The window's page rotates the token through the API: the control REST follows at once.
  const std::string old_token = token();
  HttpReply rotated =
      test_support::http_request(api_port_, "POST", "/api/token/refresh", {{"Authorization", "Bearer " + old_token}});
  ASSERT_EQ(rotated.status, 200u);
  const std::string fresh = util::Json::parse(rotated.body)["token"];
  EXPECT_EQ(test_support::http_request(channel_port_, "GET", "/api/channel/devices",
                                       {{"Authorization", "Bearer " + old_token}})
                .status,
            401u);
  EXPECT_EQ(
      test_support::http_request(channel_port_, "GET", "/api/channel/devices", {{"Authorization", "Bearer " + fresh}})
          .body,
      "[]");

  // A pairing key is saved, never written to the log.
  HttpReply key = test_support::http_request(channel_port_, "POST", "/api/channel/pairing-key",
                                             {{"Authorization", "Bearer " + fresh}});
  ASSERT_EQ(key.status, 200u);
  const std::string key_text = util::Json::parse(key.body)["key"];
  EXPECT_EQ(read("last_pairing_key"), key_text);
  EXPECT_EQ(program->stop(SIGTERM), 0);
  EXPECT_EQ(output().find("KNB-PAIRING-KEY"), std::string::npos);
  EXPECT_EQ(output().find(fresh), std::string::npos);
}

// A desktop session that starts before its network: the channel's first start finds no hub,
// answers its control REST as "down" meanwhile, and comes up on its own once the hub answers.
TEST_F(ChannelTest, TheDefaultModesChannelComesUpWhenTheHubDoes) {
  const uint16_t hub_port = test_support::free_port();  // nothing listens there yet
  ::setenv("KNB_HUB_URL", ("http://127.0.0.1:" + std::to_string(hub_port) + "/hub").c_str(), 1);
  auto program = start({});
  ASSERT_TRUE(output_has("gui chan init: ")) << output();
  ASSERT_TRUE(control_serves());
  EXPECT_EQ(hub_state().body, R"({"connected":false,"state":"down"})");
  HttpReply refused = control("POST", "/api/channel/pairing-key");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_THAT(refused.body,
              ::testing::StartsWith(std::string(R"({"error":"Pairing isn't available on this network )") + "\u2014 "));

  FakeHub late_hub(hub_port);
  ASSERT_TRUE(test_support::eventually([&] { return output().find("[chan] gui ready desk=") != std::string::npos; },
                                       std::chrono::seconds(30)))
      << output();
  HttpReply key = control("POST", "/api/channel/pairing-key");
  EXPECT_EQ(key.status, 200u) << key.body;
  EXPECT_EQ(program->stop(SIGTERM), 0);
}

}  // namespace
