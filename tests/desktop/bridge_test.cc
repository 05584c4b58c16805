#include "platform/desktop/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;

// A small command table: echo answers its arguments, fail rejects, later answers from another
// thread, drop never answers, boom throws.
class TestCommands final : public WindowCommands {
 public:
  bool dispatch(const std::string& name, const util::Json& args, CommandReply reply) override {
    calls.push_back(name);
    if (name == "echo") {
      reply.resolve(args);
    } else if (name == "fail") {
      reply.reject("it went wrong");
    } else if (name == "later") {
      std::thread([reply] { reply.resolve("from a worker"); }).join();
    } else if (name == "drop") {
      // the reply goes out of scope unanswered
    } else if (name == "store") {
      // How the bytes arrived: as bytes (binary) or as the array they were written as.
      const util::Json& bytes = args.at("bytes");
      if (bytes.is_binary()) {
        reply.resolve(util::Json{{"binary", std::vector<int>(bytes.get_binary().begin(), bytes.get_binary().end())}});
      } else {
        reply.resolve(util::Json{{"array", bytes}});
      }
    } else if (name == "boom") {
      throw std::runtime_error("the handler threw");
    } else {
      return false;
    }
    return true;
  }
  std::vector<ArgumentCap> argument_caps(const std::string& name) const override {
    if (name != "store") return {};
    return {{.key = "bytes", .max_items = 4, .rejection = "file too large (4 B cap)"}};
  }
  std::vector<std::string> calls;
};

// Runs one message through the bridge and returns its answers (exactly one, if all is well).
class BridgeTest : public ::testing::Test {
 protected:
  std::vector<CommandAnswer> send(const util::Json& message) { return send_text(message.dump()); }
  std::vector<CommandAnswer> send_text(const std::string& text) {
    std::vector<CommandAnswer> answers;
    handle_bridge_message(services, text, CommandReply("bridge", [&](CommandAnswer a) { answers.push_back(a); }));
    return answers;
  }
  static util::Json invoke(const std::string& cmd, util::Json args = util::Json::object()) {
    return {{"origin", "knb://app"}, {"kind", "invoke"}, {"cmd", cmd}, {"args", std::move(args)}};
  }

  TestCommands commands;
  std::vector<std::string> opened;
  BridgeServices services{
      .commands = &commands,
      .open_dialog = [](const util::Json& options, CommandReply reply) { reply.resolve(util::Json{options.dump()}); },
      .open_url =
          [this](const std::string& url) {
            opened.push_back(url);
            return util::Status();
          },
      .app_version = "0.1.0",
  };
};

TEST_F(BridgeTest, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    util::Json message;
    std::optional<util::Json> value;  // none: rejected with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {invoke("echo", {{"a", 1}}), util::Json{{"a", 1}}, ""},
      {invoke("fail"), std::nullopt, "it went wrong"},
      {invoke("later"), util::Json("from a worker"), ""},
      {invoke("drop"), std::nullopt, "command bridge ended without an answer"},
      {invoke("boom"), std::nullopt, "the handler threw"},
      {invoke("Echo"), std::nullopt, "Command Echo not found"},
      {{{"origin", "knb://app"}, {"kind", "invoke"}, {"cmd", "echo"}}, util::Json::object(), ""},  // no args: {}
      {{{"origin", "knb://app"}, {"kind", "appVersion"}}, util::Json("0.1.0"), ""},
      {{{"origin", "knb://app"}, {"kind", "teleport"}}, std::nullopt, "unknown bridge call \"teleport\""},
  };
  for (const Case& c : cases) {
    std::vector<CommandAnswer> answers = send(c.message);
    ASSERT_EQ(answers.size(), 1u) << c.message;
    if (c.value) {
      ASSERT_TRUE(answers[0].ok()) << c.message << " " << answers[0].error();
      EXPECT_EQ(answers[0].value(), *c.value);
    } else {
      ASSERT_FALSE(answers[0].ok()) << c.message;
      EXPECT_EQ(answers[0].error(), c.error);
    }
  }
}

TEST_F(BridgeTest, CallsFromAnyOtherOriginAreRefusedBeforeAnythingRuns) {
  for (const char* origin : {"null", "http://127.0.0.1:37921", "knb://app.evil", "KNB://APP", ""}) {
    util::Json message = invoke("echo");
    message["origin"] = origin;
    ::testing::internal::CaptureStderr();
    std::vector<CommandAnswer> answers = send(message);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].error(), "calls are accepted only from knb://app") << origin;
    EXPECT_EQ(log, "[window] refused a bridge call from origin \"" + std::string(origin) + "\"\n");
  }
  util::Json no_origin = invoke("echo");
  no_origin.erase("origin");
  EXPECT_FALSE(send(no_origin)[0].ok());
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(BridgeTest, UnreadableMessagesAreRejected) {
  for (const char* text : {"", "not json", "[1,2]", "\"knb://app\""}) {
    std::vector<CommandAnswer> answers = send_text(text);
    ASSERT_EQ(answers.size(), 1u) << text;
    EXPECT_EQ(answers[0].error(), "unreadable bridge message");
  }
}

TEST_F(BridgeTest, ArraysOverTheirCapAreRefusedBeforeTheCallIsBuilt) {
  struct Case {
    std::string text;
    std::optional<size_t> items;  // none: refused as too large
  };
  const std::string app = R"("origin":"knb://app","kind":"invoke")";
  const std::vector<Case> cases = {
      {"{" + app + R"(,"cmd":"store","args":{"bytes":[1,2,3,4]}})", 4},
      {"{" + app + R"(,"cmd":"store","args":{"bytes":[1,2,3,4,5]}})", std::nullopt},
      // The command may come after its arguments; nested values count as one item each.
      {R"({"args":{"bytes":[[1,2,3,4,5],{"a":[1,2,3,4,5]},3]},)" + app + R"(,"cmd":"store"})", 3},
      {R"({"args":{"bytes":[1,2,3,4,5,6]},)" + app + R"(,"cmd":"store"})", std::nullopt},
      // Only the last of a key given twice counts, as in the parsed value.
      {"{" + app + R"(,"cmd":"store","args":{"bytes":[1,2,3,4,5,6],"bytes":[1]}})", 1},
      {"{" + app + R"(,"cmd":"store","args":{"other":[1,2,3,4,5,6],"bytes":[]}})", 0},
      {"{" + app + R"(,"cmd":"store","args":{"bytes":[1],"deeper":{"bytes":[1,2,3,4,5,6]}}})", 1},
  };
  for (const Case& c : cases) {
    commands.calls.clear();
    std::vector<CommandAnswer> answers = send_text(c.text);
    ASSERT_EQ(answers.size(), 1u) << c.text;
    if (c.items) {
      ASSERT_TRUE(answers[0].ok()) << c.text << " " << answers[0].error();
      const util::Json& got = answers[0].value();
      EXPECT_EQ((got.contains("binary") ? got["binary"] : got["array"]).size(), *c.items) << c.text;
    } else {
      EXPECT_EQ(answers[0].error(), "file too large (4 B cap)") << c.text;
      EXPECT_TRUE(commands.calls.empty()) << c.text;
    }
  }
  // Other commands have no cap.
  EXPECT_TRUE(send(invoke("echo", {{"bytes", {1, 2, 3, 4, 5, 6}}}))[0].ok());
}

TEST_F(BridgeTest, CappedArraysOfByteValuesArriveAsBytes) {
  auto store = [&](const std::string& bytes) {
    std::vector<CommandAnswer> answers =
        send_text(R"({"origin":"knb://app","kind":"invoke","cmd":"store","args":{"bytes":)" + bytes + "}}");
    return answers.size() == 1 && answers[0].ok() ? answers[0].value() : util::Json("no answer");
  };
  EXPECT_EQ(store("[0,255,7]"), util::Json::parse(R"({"binary":[0,255,7]})"));
  EXPECT_EQ(store("[]"), util::Json::parse(R"({"binary":[]})"));
  // Anything else stays as written, the items before the first odd one included.
  EXPECT_EQ(store("[1,256,2]"), util::Json::parse(R"({"array":[1,256,2]})"));
  EXPECT_EQ(store("[3,-1]"), util::Json::parse(R"({"array":[3,-1]})"));
  EXPECT_EQ(store("[4,1.0]"), util::Json::parse(R"({"array":[4,1.0]})"));
  EXPECT_EQ(store(R"([5,[6],{"a":7},"8"])"), util::Json::parse(R"({"array":[5,[6],{"a":7},"8"]})"));
  EXPECT_EQ(store("\"hi\""), util::Json::parse(R"({"array":"hi"})"));
  // Without a cap, arrays arrive as arrays.
  std::vector<CommandAnswer> echoed = send(invoke("echo", {{"bytes", {1, 2}}}));
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0].value(), (util::Json{{"bytes", {1, 2}}}));
}

TEST_F(BridgeTest, OpenUrlOpensOnlyLocalApiAddresses) {
  util::Json good{{"origin", "knb://app"}, {"kind", "openUrl"}, {"url", "http://127.0.0.1:37921/docs"}};
  util::Json bad{{"origin", "knb://app"}, {"kind", "openUrl"}, {"url", "https://127.0.0.1:37921/"}};
  EXPECT_EQ(send(good)[0].value(), nullptr);
  EXPECT_EQ(send(bad)[0].error(), "not allowed to open https://127.0.0.1:37921/");
  EXPECT_THAT(opened, ElementsAre("http://127.0.0.1:37921/docs"));

  services.open_url = [](const std::string&) { return util::Status(util::Error{"no browser"}); };
  EXPECT_EQ(send(good)[0].error(), "no browser");
}

TEST_F(BridgeTest, OpenDialogHandsOverItsOptions) {
  util::Json message{{"origin", "knb://app"}, {"kind", "openDialog"}, {"options", {{"multiple", true}}}};
  EXPECT_EQ(send(message)[0].value(), util::Json{R"({"multiple":true})"});
  message["options"] = "nonsense";
  EXPECT_EQ(send(message)[0].value(), util::Json{"{}"});
}

TEST(CommandReply, FirstAnswerCountsAndCopiesShareTheCall) {
  std::vector<CommandAnswer> answers;
  {
    CommandReply reply("x", [&](CommandAnswer a) { answers.push_back(a); });
    CommandReply copy = reply;
    EXPECT_FALSE(copy.answered());
    copy.reject("first");
    reply.resolve(1);
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), "first");
}

}  // namespace
}  // namespace platform
