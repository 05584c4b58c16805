// The run routes and the run path they share, with real runs of small shell commands.
#include "api/run_routes.h"

#include <gtest/gtest.h>

#include "api/history_reader.h"
#include "api/test_helpers.h"
#include "runner/runner.h"
#include "settings/identity.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace api {
namespace {

using api_test::make_request;
using api_test::run_sync;

// Calls the two run handlers directly, without a router, and lets them start real shell commands.
// Each test writes button bundles into a temporary home, posts a request and checks the status and
// the JSON of the reply. The fixture does by hand what the router would do: it fills in the path
// parameters and puts the body bytes into the request. Runs look at the library on disk, so a test
// can change the bundles between two calls and expect the next one to follow.
constexpr const char* kToken = "run-route-token-0123456789";

class RunRoutesTest : public ::testing::Test {
 protected:
  // The constructor body runs after home_ is built, so the runner is made when HOME is already the
  // temporary one. The device name set here is the "Desk" in the labels the tests expect.
  RunRoutesTest() {
    (void)settings::set_device_name("Desk");
    state_ = ApiState::make(runner::Runner::create(), std::make_shared<SharedToken>(kToken), 37921,
                            store::BindScope::Loopback);
  }

  // The rest must be whole YAML lines, as it is appended after the title. Writing the same id and
  // folder again replaces button.yml and leaves the bundle's other files alone.
  void button(const std::string& id, const std::string& yaml_rest, const std::string& folder = "") {
    home_.write(".knobulate/buttons/" + (folder.empty() ? "" : folder + "/") + id + "/button.yml",
                "id: " + id + "\ntitle: " + id + "\n" + yaml_rest);
  }

  // No body and an empty body are different cases: without one, send adds no Content-Type header
  // either, while an empty body goes with whatever type is given, even an empty one.
  struct Call {
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::optional<std::string> user_agent;
    bool with_token = true;
  };

  Response run(const Call& call) { return send(post_run, "/api/run", {}, call); }
  // The id goes into the path parameters undecoded, just as the route table hands it over, so
  // decoding it is up to the handler.
  Response run_one(const std::string& raw_id, const Call& call) {
    return send(post_run_one, "/api/run/" + raw_id, {raw_id}, call);
  }

  // The reply's JSON, or the body as a JSON string when it is not JSON.
  static util::Json json_of(const Response& reply) {
    return util::parse_json(reply.body).value_or(util::Json(reply.body));
  }

  // Declared before state_, so it is also destroyed after it: the home is still there while the
  // state goes away.
  test_support::TempHome home_;
  ApiState state_;

 private:
  using RouteHandler = asio::awaitable<Response> (*)(const ApiState&, Request&);
  // The body is put in place as if already buffered, so no size limit is exercised here. The token
  // is only attached as a header; checking it is the handler's work, and the tests see its 401
  // without a router.
  Response send(RouteHandler handler, const std::string& target, std::vector<std::string> params, const Call& call) {
    Request request = make_request("POST", target);
    request.path_params = std::move(params);
    if (call.with_token) request.headers.add("Authorization", std::string("Bearer ") + kToken);
    if (call.user_agent) request.headers.add("User-Agent", *call.user_agent);
    if (call.body) {
      request.headers.add("Content-Type", call.content_type);
      request.body.bytes = *call.body;
    }
    return run_sync(handler(state_, request));
  }
};

TEST_F(RunRoutesTest, ARunAnswersItsResultWhateverItsExitCode) {
  button("hello",
         "command: printf 'hi %s' {{name}}; exit {{code}}\nparams:\n  - name: name\n    default: World\n"
         "  - name: code\n    default: '0'\n");
  Response ok = run({.body = R"({"id":"hello","params":{"name":"Ada"}})"});
  ASSERT_EQ(ok.status, 200u) << ok.body;
  EXPECT_EQ(api_test::header_of(ok, "Content-Type"), "application/json");
  util::Json result = json_of(ok);
  EXPECT_EQ(result["stdout"], "hi Ada");
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(result["invoked_by"], "web Desk");
  EXPECT_EQ(result["button_id"], "hello");
  EXPECT_EQ(result["timed_out"], false);
  // Holds only if the reply was written compactly with its keys already sorted, since parsing and
  // writing it again must give the same bytes.
  EXPECT_EQ(ok.body, util::to_compact(result)) << "keys in byte order";

  // Only code is given, so name takes its default World. The exit code 3 is reported inside the
  // result and is not turned into an error reply.
  util::Json failed = json_of(run({.body = R"({"id":"hello","params":{"code":"3"}})"}));
  EXPECT_EQ(failed["exit_code"], 3);
  EXPECT_EQ(failed["stdout"], "hi World");
}

TEST_F(RunRoutesTest, ATimedOutRunIsStill200) {
  // The timeout of 1 ends the command long before its sleep of 30 is over, so there is no exit
  // code of its own to report and the field is null.
  button("sleepy", "command: sleep 30\ntimeout: 1\n");
  Response reply = run({.body = R"({"id":"sleepy"})"});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(json_of(reply)["timed_out"], true);
  EXPECT_TRUE(json_of(reply)["exit_code"].is_null());
}

TEST_F(RunRoutesTest, RefusalsInTheirOrder) {
  // Disabled and also lacking a parameter: the 409 shows that the enabled check comes before the
  // one for missing parameters.
  button("off", "command: echo {{missing}}\nenabled: false\n");
  // Only a and undeclared are missing. The second {{a}} is not listed again, b has a default,
  // given_empty is supplied and counts although it is empty, and d is a device parameter. A
  // placeholder that is not declared under params is still required.
  button("needs",
         "command: echo {{a}} {{b}} {{a}} {{undeclared}} {{given_empty}} {{d}}\nparams:\n  - name: a\n"
         "  - name: b\n    default: x\n  - name: d\n    type: device\n");
  // With n at 11 and m at 9 both are too large, but only the first, n, is reported. The value "
  // 0.5 " is read as a number despite its spaces and is quoted back exactly as sent.
  button("bounded",
         "command: echo {{n}} {{m}}\nparams:\n  - name: n\n    type: number\n    min: 1\n    max: 10\n"
         "  - name: m\n    type: number\n    max: 5\n");
  struct Case {
    std::string body;
    unsigned status;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"id":""})", 404, R"({"error":"unknown button id"})"},
      {R"({"id":"nope"})", 404, R"({"error":"unknown button id"})"},
      {R"({"id":"off"})", 409,
       R"j({"detail":"button \"off\" is disabled (enabled: false)","error":"button is disabled"})j"},
      {R"({"id":"needs","params":{"given_empty":""}})", 400,
       R"({"error":"missing params","params":["a","undeclared"]})"},
      {R"({"id":"bounded","params":{"n":"11","m":"9"}})", 400,
       R"j({"detail":"parameter \"n\" value \"11\" is above the allowed maximum 10 (allowed range 1..10)",)j"
       R"("error":"parameter out of range","param":"n","value":"11"})"},
      {R"({"id":"bounded","params":{"n":" 0.5 ","m":"1"}})", 400,
       R"j({"detail":"parameter \"n\" value \" 0.5 \" is below the allowed minimum 1 (allowed range 1..10)",)j"
       R"("error":"parameter out of range","param":"n","value":" 0.5 "})"},
  };
  for (const Case& c : cases) {
    Response reply = run({.body = c.body});
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  // A run would have left a status.json in the bundle, so its absence shows that the refusal came
  // before the command was started.
  EXPECT_FALSE(std::filesystem::exists(home_.program_dir() / "buttons/needs/status.json")) << "nothing ran";
}

TEST_F(RunRoutesTest, DeviceParametersAreFilledAndNeverMissing) {
  // The spaces around desk_id are trimmed before it fills the parameter. The second call below
  // passes its own value for who, and the stored id still wins.
  home_.write(".knobulate/channel.json", R"({"desk_id":" desk-123 ","secret":"s","name":"n"})");
  button("dev", "command: printf %s {{who}}\nparams:\n  - name: who\n    type: device\n");
  EXPECT_EQ(json_of(run({.body = R"({"id":"dev"})"}))["stdout"], "desk-123");
  EXPECT_EQ(json_of(run({.body = R"({"id":"dev","params":{"who":"me"}})"}))["stdout"], "desk-123");
}

// Two bundles share an id, and the one at the root comes before the one in a folder. find_button
// makes the same choice as the run, and it compares ids with their case.
TEST_F(RunRoutesTest, TheFirstBundleInLibraryOrderRuns) {
  button("twin", "command: printf root\n");
  button("twin", "command: printf nested\n", "zfolder");
  EXPECT_EQ(json_of(run({.body = R"({"id":"twin"})"}))["stdout"], "root");
  std::optional<store::LoadedButton> found = find_button("twin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, "");
  EXPECT_FALSE(find_button("Twin"));
}

// Every run looks the button up afresh: a bundle moved into a folder, edited or removed a moment
// before is run (and its history written) as it is now.
TEST_F(RunRoutesTest, ARunSeesTheLibraryAsItIsNow) {
  button("mover", "command: printf before\n");
  EXPECT_EQ(json_of(run({.body = R"({"id":"mover"})"}))["stdout"], "before");

  const std::filesystem::path buttons = home_.program_dir() / "buttons";
  std::filesystem::create_directories(buttons / "moved");
  // Moves the whole bundle directory, so the history kept in it goes along. The button call that
  // follows replaces only button.yml at the new place.
  std::filesystem::rename(buttons / "mover", buttons / "moved" / "mover");
  button("mover", "command: printf after\n", "moved");
  EXPECT_EQ(json_of(run({.body = R"({"id":"mover"})"}))["stdout"], "after");
  // The newest run comes first, so index 0 is the one made after the move.
  std::vector<util::Json> runs = read_history("mover", 10, 0);
  ASSERT_EQ(runs.size(), 2u) << "the moved bundle took its history along and got the new run's record";
  EXPECT_EQ(runs[0]["output"], "after");
  EXPECT_EQ(runs[1]["output"], "before");

  std::filesystem::remove_all(buttons / "moved");
  EXPECT_EQ(run({.body = R"({"id":"mover"})"}).status, 404u);
}

TEST_F(RunRoutesTest, LabelsByCallerAndClient) {
  button("who", "command: 'true'\n");
  const std::string hundred(100, 'l');
  struct Case {
    std::string body;
    std::optional<std::string> user_agent;
    std::string label;
  };
  const Case cases[] = {
      {R"({"id":"who"})", std::nullopt, "web Desk"},
      {R"({"id":"who","invoked_by":null})", std::nullopt, "web Desk"},
      {R"({"id":"who","invoked_by":"   "})", std::nullopt, "web Desk"},
      {R"({"id":"who","invoked_by":"  my script \n"})", std::nullopt, "my script"},
      {R"({"id":"who","invoked_by":")" + hundred + R"("})", std::nullopt, std::string(64, 'l')},
      {R"({"id":"who","invoked_by":"\u0001\u0002"})", std::nullopt, "api Desk"},
      {R"({"id":"who","invoked_by":"\u0001 x"})", std::nullopt, "x"},
      {R"({"id":"who"})", "Knobulator/3 CFNetwork/1 Darwin/23", "phone Desk"},
      {R"({"id":"who"})", "curl darwin", "web Desk"},
      {R"({"id":"who"})", "Darwin \xC3\xA9", "web Desk"},
      {R"({"id":"who","invoked_by":"mine"})", "Darwin", "mine"},
  };
  for (const Case& c : cases) {
    util::Json result = json_of(run({.body = c.body, .user_agent = c.user_agent}));
    EXPECT_EQ(result["invoked_by"], c.label) << c.body << " " << c.user_agent.value_or("");
  }
  // Without a body or a known client this route falls back to "api", where post_run says "web".
  EXPECT_EQ(json_of(run_one("who", {}))["invoked_by"], "api Desk");
  EXPECT_EQ(json_of(run_one("who", {.user_agent = "x CFNetwork"}))["invoked_by"], "phone Desk");
}

TEST_F(RunRoutesTest, PostRunReadsItsBodyBeforeTheToken) {
  button("x", "command: 'true'\n");
  struct Case {
    Call call;
    unsigned status;
  };
  // No row sends a token, yet only the last, whose body is good, gets as far as 401. Bad syntax
  // gives 400, another content type 415, and valid JSON of the wrong shape 422, which covers a
  // number as a parameter value and a repeated key.
  const Case cases[] = {
      {{.body = "{not json", .with_token = false}, 400},
      {{.body = R"({"id":"x"})", .content_type = "text/plain", .with_token = false}, 415},
      {{.body = R"({"id":"x","params":{"n":1}})", .with_token = false}, 422},
      {{.body = R"({"id":"x","id":"x"})", .with_token = false}, 422},
      {{.body = R"({"id":"x"})", .with_token = false}, 401},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.call).status, c.status) << *c.call.body;
}

TEST_F(RunRoutesTest, PostRunOneTakesItsBodyLoosely) {
  button("p", "command: printf '%s|%s' {{a}} {{b}}\nparams:\n  - name: a\n  - name: b\n    default: B\n");
  // reply_key names the field to look at: "stdout" or "invoked_by" when the button ran, "params"
  // for the list of missing parameters in the error reply.
  struct Case {
    std::optional<std::string> body;
    std::string content_type;
    std::string reply_key;
    util::Json expected;
  };
  // The content type is ignored, and an unusable body counts as none, so the reply is that a is
  // missing. One value that is not a string discards all the params: with b as 1, even the good a
  // is lost. An unusable invoked_by costs only itself, so the run goes ahead under the default
  // label.
  const Case cases[] = {
      {R"({"params":{"a":"A"}})", "text/plain", "stdout", "A|B"},
      {R"({"params":{"a":"A","b":1}})", "application/json", "params", util::Json::array({"a"})},
      {R"({"params":["A"]})", "", "params", util::Json::array({"a"})},
      {R"({"params":{"a":"A"},"invoked_by":7})", "", "invoked_by", "api Desk"},
      {R"({"params":{"a":"A"},"invoked_by":"cron"})", "", "invoked_by", "cron"},
      {"not json at all", "", "params", util::Json::array({"a"})},
      {"", "", "params", util::Json::array({"a"})},
      {std::nullopt, "", "params", util::Json::array({"a"})},
      {"\xFF{}", "", "params", util::Json::array({"a"})},
  };
  for (const Case& c : cases) {
    Response reply = run_one("p", {.body = c.body, .content_type = c.content_type});
    EXPECT_EQ(json_of(reply)[c.reply_key], c.expected) << c.body.value_or("(none)") << " -> " << reply.body;
  }

  // An id that does not decode to UTF-8 is refused before the token is checked. A bad body is not:
  // the next call gets 401, where post_run would answer 400.
  Response bad_id = run_one("%FF", {.with_token = false});
  EXPECT_EQ(bad_id.status, 400u);
  EXPECT_EQ(bad_id.body, "Invalid URL: Invalid UTF-8 in `id`");
  EXPECT_EQ(run_one("p", {.body = "{bad", .with_token = false}).status, 401u);
  EXPECT_EQ(json_of(run_one("%70", {.body = R"({"params":{"a":"x"}})"}))["stdout"], "x|B");  // "%70" is "p"
}

// Whitespace is trimmed first, Unicode spaces such as U+2003 and U+3000 included, then control
// characters are dropped, and the label is cut to 64 characters.
TEST(LabelTest, SanitizeLabel) {
  EXPECT_EQ(sanitize_label("  hi  "), "hi");
  EXPECT_EQ(sanitize_label("\x01 x"), " x");  // trimmed before the control character goes
  // A tab, U+0085 and DEL are removed without a space in their place, so the letters around them
  // join up.
  EXPECT_EQ(sanitize_label("a\tb\u0085c\x7F"), "abc");
  EXPECT_EQ(sanitize_label(std::string(70, 'e') + "\u00e9"), std::string(64, 'e'));
  // The limit counts characters, not bytes: 63 letters and one two-byte character make 64
  // characters in 65 bytes and are kept whole, and only the second accented letter is cut.
  EXPECT_EQ(sanitize_label(std::string(63, 'e') + "\u00e9\u00e9"), std::string(63, 'e') + "\u00e9");
  EXPECT_EQ(sanitize_label("\u2003label\u3000"), "label");
}

}  // namespace
}  // namespace api
