// The window command table: names, argument reading and its rejection texts, and the commands
// that hand over to the store, the token, the listing, the runner's services and the tray.
#include "commands/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <map>

#include "api/listener.h"
#include "api/routes.h"
#include "support/http_client.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "window_call.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every file below the home folder with its content: what a call that must change nothing is
// compared against (a run would leave status.json, tail.log and history behind).
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    util::Result<std::string> content = util::read_file(entry.path());
    // Paths are relative to the root, and folders are entered as "(dir)", so even a new empty
    // folder changes the map. A regular file that cannot be read gets the same mark.
    files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() && content ? *content : "(dir)";
  }
  return files;
}

TEST_F(WindowCommandsTest, OnlyTheExactNamesAreCommands) {
  for (const char* name :
       {"api_base",      "desktop_token",    "refresh_token", "get_buttons",      "run_button",    "param_options",
        "save_button",   "delete_button",    "tag_button",    "move_button",      "create_folder", "rename_folder",
        "delete_folder", "set_folder_attrs", "put_resource",  "stage_param_file", "open_artifact", "reveal_artifact",
        "service_state", "rebuild_tray",     "hide_to_tray",  "control_base"}) {
    // Most of these calls lack their arguments and are rejected, which is fine here: an answer of
    // either kind means the name is known, and no value means it is not.
    EXPECT_TRUE(call(name).has_value()) << name;
  }
  // Names are neither trimmed nor folded to one case, so a stray space or a capital makes an
  // unknown command.
  for (const char* name : {"Get_Buttons", "GET_BUTTONS", "get_buttons ", " api_base", "", "nope", "runButton"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
}

TEST_F(WindowCommandsTest, ABadArgumentRejectsTheCallNamingKeyAndCommandAndNothingRuns) {
  bundle("", "hello", "command: touch ran-{{who}}\nparams:\n  - name: who\n    default: me\n");
  bundle("tools", "lint", "command: 'true'\n");
  home_.write(".knobulate/buttons/tools/lint/history/out.txt", "x");
  // Taken after the bundles are written, so that only the calls below can cause a difference. A
  // run of hello that slipped through would leave ran-me or a status file.
  const std::map<std::string, std::string> before = files_below(home_.root());

  struct Case {
    std::string command;
    util::Json args;
    std::string rejection;
  };
  // Builds the text for an absent required key. For "id" and "run_button" it gives "invalid args
  // `id` for command `run_button`: command run_button missing required key id".
  auto missing = [](const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
           key;
  };
  // The nested braces matter: {{"who", 1}} builds a JSON object and {"who"} an array, hence
  // "sequence, expected a map". Keys must be spelled exactly, so new_leaf and button_id count as
  // absent. Numbers are not converted: 1.0 is refused as a byte although it is whole, and 256 and
  // -1 fall outside the range 0 to 255.
  const std::vector<Case> cases = {
      {"run_button", {}, missing("id", "run_button")},
      {"run_button", {{"params", {{"who", "x"}}}}, missing("id", "run_button")},
      {"run_button",
       {{"id", "hello"}, {"params", {{"who", 1}}}},
       "invalid args `params` for command `run_button`: invalid type: integer `1`, expected a string"},
      {"run_button",
       {{"id", "hello"}, {"params", {"who"}}},
       "invalid args `params` for command `run_button`: invalid type: sequence, expected a map"},
      {"run_button",
       {{"id", "hello"}, {"invokedBy", false}},
       "invalid args `invokedBy` for command `run_button`: invalid type: boolean `false`, expected a string"},
      {"run_button",
       {{"id", 7}, {"params", 1}},
       "invalid args `id` for command `run_button`: invalid type: integer `7`, expected a string"},
      {"param_options", {{"id", "hello"}}, missing("name", "param_options")},
      {"param_options", {{"name", "who"}}, missing("id", "param_options")},
      {"param_options",
       {{"id", "hello"}, {"name", "who"}, {"params", {{"who", nullptr}}}},
       "invalid args `params` for command `param_options`: invalid type: null, expected a string"},
      {"save_button", {{"folder", ""}}, missing("def", "save_button")},
      {"delete_button", {{"folder", ""}}, missing("id", "delete_button")},
      {"delete_button",
       {{"folder", nullptr}, {"id", "hello"}},
       "invalid args `folder` for command `delete_button`: invalid type: null, expected a string"},
      {"tag_button", {{"folder", ""}, {"id", "hello"}}, missing("tag", "tag_button")},
      {"move_button",
       {{"fromFolder", ""}, {"id", "hello"}, {"toFolder", "tools"}, {"toIndex", -1}},
       "invalid args `toIndex` for command `move_button`: invalid value: integer `-1`, expected u64"},
      {"move_button",
       {{"fromFolder", ""}, {"id", "hello"}, {"toFolder", "tools"}, {"toIndex", "1"}},
       "invalid args `toIndex` for command `move_button`: invalid type: string \"1\", expected u64"},
      // In table order: the first bad argument is the one reported.
      {"move_button", {{"id", 5}, {"toIndex", -1}}, missing("fromFolder", "move_button")},
      {"move_button",
       {{"fromFolder", ""}, {"id", 5}, {"toIndex", -1}},
       "invalid args `id` for command `move_button`: invalid type: integer `5`, expected a string"},
      {"create_folder", {{"path", "x"}}, missing("folder", "create_folder")},
      {"rename_folder", {{"old", "tools"}, {"new_leaf", "x"}}, missing("newLeaf", "rename_folder")},
      {"delete_folder", {}, missing("folder", "delete_folder")},
      {"set_folder_attrs",
       {{"folder", "tools"}, {"icon", 3}},
       "invalid args `icon` for command `set_folder_attrs`: invalid type: integer `3`, expected a string"},
      {"set_folder_attrs",
       {{"folder", "tools"}, {"order", 1.5}},
       "invalid args `order` for command `set_folder_attrs`: invalid type: floating point `1.5`, expected i64"},
      {"put_resource", {{"folder", ""}, {"id", "hello"}, {"file", "a.txt"}}, missing("bytes", "put_resource")},
      {"put_resource",
       {{"folder", ""}, {"id", "hello"}, {"file", "a.txt"}, {"bytes", {104, 256}}},
       "invalid args `bytes` for command `put_resource`: invalid value: integer `256`, expected u8"},
      {"put_resource",
       {{"folder", ""}, {"id", "hello"}, {"file", "a.txt"}, {"bytes", "hi"}},
       "invalid args `bytes` for command `put_resource`: invalid type: string \"hi\", expected a sequence"},
      {"stage_param_file",
       {{"buttonId", "hello"}, {"param", "p"}, {"fileName", "f"}, {"bytes", {-1}}},
       "invalid args `bytes` for command `stage_param_file`: invalid value: integer `-1`, expected u8"},
      {"stage_param_file",
       {{"buttonId", "hello"}, {"param", "p"}, {"fileName", "f"}, {"bytes", {1.0}}},
       "invalid args `bytes` for command `stage_param_file`: invalid type: floating point `1.0`, expected u8"},
      {"stage_param_file", {{"button_id", "hello"}}, missing("buttonId", "stage_param_file")},
      {"open_artifact", {{"folder", "tools"}, {"id", "lint"}}, missing("file", "open_artifact")},
      {"reveal_artifact", {{"id", "lint"}, {"file", "out.txt"}}, missing("folder", "reveal_artifact")},
      {"service_state", {}, missing("id", "service_state")},
  };
  // The arguments are printed with a failure because many rows share a command and differ only in
  // one value.
  for (const Case& c : cases) EXPECT_EQ(rejection_of(c.command, c.args), c.rejection) << c.command << " " << c.args;
  EXPECT_TRUE(opener_->calls.empty());
  // Compares names and contents, so a call that wrote something before being rejected would show
  // up here.
  EXPECT_EQ(files_below(home_.root()), before);
}

TEST_F(WindowCommandsTest, ABadButtonRecordIsRejectedWithTheReadersMessage) {
  // The record has no id. Only the fixed start of the message and the word "id" are compared,
  // which leaves the reader free in its exact wording.
  std::string no_id = rejection_of("save_button", {{"folder", ""}, {"def", {{"title", "x"}}}});
  EXPECT_THAT(no_id, HasSubstr("invalid args `def` for command `save_button`: "));
  EXPECT_THAT(no_id, HasSubstr("id"));
  EXPECT_THAT(rejection_of("save_button", {{"folder", ""}, {"def", {{"id", "x"}, {"title", 5}}}}),
              HasSubstr("invalid args `def` for command `save_button`: invalid type: integer `5`"));
  // The second record has a usable id, x, so a save that went ahead despite the bad title would
  // have created this folder.
  EXPECT_FALSE(fs::exists(home_.root() / ".knobulate/buttons/x"));
}

// Null counts as absent only for optional arguments; a required one such as the folder of
// delete_button rejects null as a wrong type.
TEST_F(WindowCommandsTest, OptionalArgumentsMayBeAbsentOrNull) {
  bundle("", "hello", "command: echo hi\n");
  util::Json result = value_of("run_button", {{"id", "hello"}, {"params", nullptr}, {"invokedBy", nullptr}});
  EXPECT_EQ(result["stdout"], "hi\n");
  // The folder tools does not exist yet, so the move also has to create it. With a null toIndex no
  // position is asked for.
  EXPECT_EQ(value_of("move_button", {{"fromFolder", ""}, {"id", "hello"}, {"toFolder", "tools"}, {"toIndex", nullptr}}),
            nullptr);
  EXPECT_TRUE(fs::exists(home_.root() / ".knobulate/buttons/tools/hello/button.yml"));
  // With both attributes null the call still succeeds. The next one sets them, and a negative
  // order is allowed because it is read as a signed number.
  EXPECT_EQ(value_of("set_folder_attrs", {{"folder", "tools"}, {"icon", nullptr}, {"order", nullptr}}), nullptr);
  EXPECT_EQ(value_of("set_folder_attrs", {{"folder", "tools"}, {"icon", "star"}, {"order", -3}}), nullptr);
  EXPECT_THAT(*util::read_file(home_.root() / ".knobulate/buttons/tools/folder.yml"), HasSubstr("order: -3"));
}

TEST_F(WindowCommandsTest, TaggingTwiceAddsOnceAndWritesNothingTheSecondTime) {
  fs::path dir = bundle("tools", "lint", "command: 'true'\n");
  util::Json args{{"folder", "tools"}, {"id", "lint"}, {"tag", "Ops"}};
  // True means the tag was added. It is stored in lower case, so "Ops" becomes "ops".
  EXPECT_EQ(value_of("tag_button", args), true);
  const std::string tagged = *util::read_file(dir / "button.yml");
  EXPECT_THAT(tagged, HasSubstr("ops"));
  ::chmod((dir / "button.yml").c_str(), 0444);  // a second write would fail
  EXPECT_EQ(value_of("tag_button", args), false);
  // Comparing the content as well keeps the check meaningful when the tests run as root, where a
  // read-only mode does not stop a write.
  EXPECT_EQ(*util::read_file(dir / "button.yml"), tagged);
  // The button exists only in tools. The folder is part of its address, so the same id at the top
  // level is unknown.
  EXPECT_EQ(rejection_of("tag_button", {{"folder", ""}, {"id", "lint"}, {"tag", "ops"}}), "unknown button");
}

// One library is carried through all the steps, so their order matters: hello is moved into tools
// before it receives a file, and after the rename everything is addressed through kit.
TEST_F(WindowCommandsTest, LibraryEditsAnswerTheStoresValuesAndTexts) {
  bundle("", "hello", "command: 'true'\n");
  const fs::path library = home_.root() / ".knobulate/buttons";
  EXPECT_EQ(value_of("create_folder", {{"folder", "tools"}}), nullptr);
  EXPECT_TRUE(fs::exists(library / "tools/folder.yml"));
  EXPECT_EQ(value_of("save_button", {{"folder", "tools"}, {"def", {{"id", "made"}, {"command", "ls"}}}}), nullptr);
  EXPECT_TRUE(fs::exists(library / "tools/made/button.yml"));
  EXPECT_EQ(value_of("move_button", {{"fromFolder", ""}, {"id", "hello"}, {"toFolder", "tools"}, {"toIndex", 0}}),
            nullptr);
  EXPECT_TRUE(fs::exists(library / "tools/hello/button.yml"));
  EXPECT_EQ(
      value_of("put_resource", {{"folder", "tools"}, {"id", "hello"}, {"file", "a.bin"}, {"bytes", {0, 104, 255}}}),
      nullptr);
  // The length is given because the first byte is zero; without it the string would end there and
  // compare as empty. The bytes 0, 104 and 255 are "\0", "h" and "\xff".
  EXPECT_EQ(*util::read_file(library / "tools/hello/a.bin"), std::string("\0h\xff", 3));
  // As the bridge hands over bytes: a binary value.
  util::Json staged = value_of(
      "stage_param_file",
      {{"buttonId", "hello"}, {"param", "input"}, {"fileName", "in.txt"}, {"bytes", util::Json::binary({111, 107})}});
  // The answer is the path of the staged file. This has to stop the test on any other type, since
  // get<std::string>() throws on a value that is not a string.
  ASSERT_TRUE(staged.is_string());
  EXPECT_EQ(*util::read_file(staged.get<std::string>()), "ok");
  EXPECT_EQ(value_of("rename_folder", {{"old", "tools"}, {"newLeaf", "kit"}}), nullptr);
  // kit still holds hello and made at this point. Deleting a folder never takes its buttons along.
  EXPECT_EQ(rejection_of("delete_folder", {{"folder", "kit"}}), "folder isn't empty");
  EXPECT_EQ(value_of("delete_button", {{"folder", "kit"}, {"id", "made"}}), nullptr);
  EXPECT_FALSE(fs::exists(library / "kit/made"));
  // Ids and file names that climb out with ".." are refused for their form, so it does not matter
  // whether anything exists at that path.
  EXPECT_EQ(rejection_of("move_button", {{"fromFolder", "kit"}, {"id", "../x"}, {"toFolder", ""}}), "invalid id");
  EXPECT_EQ(rejection_of("put_resource", {{"folder", "kit"}, {"id", "hello"}, {"file", "../a"}, {"bytes", {1}}}),
            "invalid file");
  EXPECT_EQ(rejection_of("set_folder_attrs", {{"folder", "nowhere"}}), "unknown folder");
}

TEST_F(WindowCommandsTest, FileBytesAreCappedWithTheStoresTexts) {
  // ElementsAre with one matcher also proves that there is exactly one cap, which makes the [0]
  // below valid. The limit is counted in items, one for each byte: 5 * 1024 * 1024 = 5242880.
  EXPECT_THAT(dispatcher_->argument_caps("put_resource"),
              ElementsAre(::testing::Field(&platform::ArgumentCap::max_items, 5u * 1024 * 1024)));
  EXPECT_EQ(dispatcher_->argument_caps("put_resource")[0].rejection, "file too large (5 MB cap)");
  EXPECT_EQ(dispatcher_->argument_caps("stage_param_file")[0].max_items, 50u * 1024 * 1024);
  EXPECT_EQ(dispatcher_->argument_caps("stage_param_file")[0].rejection, "file too large (50 MB cap)");
  // A command without a byte argument reports an empty list, not a cap of zero.
  EXPECT_TRUE(dispatcher_->argument_caps("save_button").empty());
}

// Sets an environment variable, or removes it for none.
void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST_F(WindowCommandsTest, ApiBaseNamesLoopbackWithThePortOfKnbPort) {
  // The port is a decimal number up to 65535 with an optional plus sign. Anything else, such as a
  // space on either side, a minus sign, a hex prefix, 70000 or an empty value, falls back to 37921
  // without an error.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "37921"}, {"8080", "8080"},   {"+8080", "8080"}, {" 8080", "37921"},
      {"8080 ", "37921"},      {"70000", "37921"}, {"-1", "37921"},   {"", "37921"},
      {"+", "37921"},          {"65535", "65535"}, {"0x50", "37921"},
  };
  for (const auto& [value, port] : cases) {
    // The variable changes between calls to the same dispatcher, so the port has to be read on
    // each call and not once at construction.
    set_env("KNB_PORT", value);
    EXPECT_EQ(value_of("api_base"), "http://127.0.0.1:" + port) << value.value_or("(unset)");
  }
  ::unsetenv("KNB_PORT");
}

TEST_F(WindowCommandsTest, ControlBaseNamesLoopbackWithThePortOfKnbChannelPort) {
  // The same reading rules with a different variable and default: "+9000" gives 9000, while "x"
  // and 70000 fall back to 37923.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "37923"}, {"9000", "9000"}, {"+9000", "9000"}, {"x", "37923"}, {"70000", "37923"}};
  for (const auto& [value, port] : cases) {
    set_env("KNB_CHANNEL_PORT", value);
    EXPECT_EQ(value_of("control_base"), "http://127.0.0.1:" + port) << value.value_or("(unset)");
  }
  ::unsetenv("KNB_CHANNEL_PORT");
}

// The API server of the program on 127.0.0.1, sharing the window's runner and token.
class LiveApi {
 public:
  // Takes shared pointers to the very objects the window commands use. A copy of the token would
  // not notice a refresh.
  LiveApi(std::shared_ptr<runner::Runner> runner, std::shared_ptr<api::SharedToken> token) {
    api::ApiState state = api::ApiState::make(std::move(runner), std::move(token), 0, store::BindScope::Loopback);
    auto router = std::make_shared<const api::Router>(api::router(state));
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The real
    // number is read back from the acceptor below. If binding fails, std::get throws and the test
    // stops here.
    auto bound = api::bind_listener(io_.get_executor(), "127.0.0.1:0");
    acceptor_ =
        std::make_unique<boost::asio::ip::tcp::acceptor>(std::move(std::get<boost::asio::ip::tcp::acceptor>(bound)));
    port = acceptor_->local_endpoint().port();
    const api::Serving serving{.router = router, .place = [this] { return io_.get_executor(); }};
    // Queued before the thread starts, because io_context::run() returns at once when there is no
    // work. The coroutine refers to the acceptor and the flag, so both must outlive the running
    // thread.
    boost::asio::co_spawn(io_, api::accept_connections(*acceptor_, serving, stopping_), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LiveApi() {
    // Stopping makes run() return even while an accept is pending, and only then can join()
    // finish. Destroying a thread that is still joinable would end the whole program.
    io_.stop();
    thread_.join();
  }
  // Makes a real request with the given token and keeps only the status: 200 when the token is
  // accepted, 401 when it is not.
  unsigned status_with(const std::string& token) {
    return test_support::http_request(port, "GET", "/api/buttons", {{"Authorization", "Bearer " + token}}).status;
  }
  uint16_t port = 0;

 private:
  // Declared first so that it is destroyed last: the acceptor belongs to this context and must be
  // gone before it.
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(WindowCommandsTest, TheTokenIsTheApisAndARefreshLocksTheOldOneOut) {
  LiveApi live(runner_, token_);
  EXPECT_EQ(value_of("desktop_token"), kToken);
  // Shows that the old token worked at first, so the 401 further down can only come from the
  // refresh.
  EXPECT_EQ(live.status_with(kToken), 200u);

  util::Json fresh = value_of("refresh_token");
  ASSERT_TRUE(fresh.is_string());
  const std::string token = fresh.get<std::string>();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, kToken);
  EXPECT_EQ(value_of("desktop_token"), token);
  // The new token has to reach three places: the window's answer, the file, and the running
  // server, which takes it up without a restart.
  EXPECT_EQ(*util::read_file(home_.root() / ".knobulate/desktop_token"), token);
  EXPECT_EQ(live.status_with(kToken), 401u);
  EXPECT_EQ(live.status_with(token), 200u);
}

TEST_F(WindowCommandsTest, AFailedRefreshKeepsTheTokenAndSaysWhy) {
  // Writing a file below desktop_token makes that name a folder, so storing the new token there
  // fails.
  home_.write(".knobulate/desktop_token/blocker", "");  // a folder where the file should go
  std::string failure = rejection_of("refresh_token");
  EXPECT_FALSE(failure.empty());
  // The token in memory may change only once the file is written; otherwise the window and the
  // file would disagree after a failure.
  EXPECT_EQ(value_of("desktop_token"), kToken);
}

TEST_F(WindowCommandsTest, GetButtonsListsButtonsFoldersAndBrokenBundles) {
  util::Json empty = value_of("get_buttons");
  // An empty library still answers all three keys with empty arrays, so a reader can loop over
  // them without checking for null.
  EXPECT_EQ(empty,
            (util::Json{
                {"buttons", util::Json::array()}, {"folders", util::Json::array()}, {"broken", util::Json::array()}}));
  bundle("tools", "lint", "command: 'true'\n");
  home_.write(".knobulate/buttons/tools/folder.yml", "icon: wrench\n");
  // The unclosed bracket makes this invalid YAML. One unreadable bundle must not spoil the
  // listing: it moves to "broken" and lint is still listed.
  home_.write(".knobulate/buttons/bad/button.yml", "id: bad\ntitle: [unclosed\n");
  util::Json listing = value_of("get_buttons");
  // Stops the test before the indexing below, which would otherwise read past the end of an empty
  // array.
  ASSERT_EQ(listing["buttons"].size(), 1u);
  EXPECT_EQ(listing["buttons"][0]["folder"], "tools");
  EXPECT_EQ(listing["buttons"][0]["def"]["id"], "lint");
  EXPECT_EQ(listing["folders"][0]["icon"], "wrench");
  ASSERT_EQ(listing["broken"].size(), 1u);
  EXPECT_EQ(listing["broken"][0]["kind"], "yaml_parse");
}

TEST_F(WindowCommandsTest, ServiceStateOfAButtonNeverStartedIsNull) {
  bundle("", "svc", "command: sleep 30\nrunMode: service\n");
  EXPECT_EQ(value_of("service_state", {{"id", "svc"}}), nullptr);
  // An id that is not in the library gives null too, not a rejection, so null alone does not tell
  // whether the button exists.
  EXPECT_EQ(value_of("service_state", {{"id", "no-such"}}), nullptr);
}

TEST_F(WindowCommandsTest, TheTrayIsRebuiltAndTheWindowHidden) {
  ASSERT_TRUE(tray::init_tray(app_));
  // Forgets the calls made while the tray was set up, so that only those of the rebuild are
  // compared.
  app_.calls.clear();
  EXPECT_EQ(value_of("rebuild_tray"), nullptr);
  EXPECT_THAT(app_.calls, ElementsAre("tray main menu"));
  app_.menu_error = "the panel went away";
  EXPECT_EQ(rejection_of("rebuild_tray"), "the panel went away");

  app_.calls.clear();
  EXPECT_EQ(value_of("hide_to_tray"), nullptr);
  // With a panel connected the window leaves the taskbar and is hidden, since the tray icon can
  // bring it back.
  EXPECT_THAT(app_.calls, ElementsAre("policy accessory", "main skip-taskbar on", "main hide"));

  // The page unloading (a reload, window.close()) with no panel to show the tray icon: the
  // window must stay reachable.
  app_.host_connected = false;
  app_.calls.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(value_of("hide_to_tray"), nullptr);
  ::testing::internal::GetCapturedStderr();
  // The answer is null as before, but the window is minimized and keeps its taskbar entry, the one
  // way left to reach it.
  EXPECT_THAT(app_.calls, ElementsAre("policy regular", "main skip-taskbar off", "main minimize"));
}

}  // namespace
}  // namespace commands_test
