// The bind-scope and device routes, called as the router calls them.
#include "api/scope_routes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "api/test_helpers.h"
#include "settings/settings.h"
#include "store/hostname.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace api {
namespace {

using api_test::make_request;
using api_test::run_sync;

// The tests call the bind-scope and device handlers directly with hand-built requests and compare
// status codes and JSON replies, often as exact text. The fixture's call() builds a request, runs
// the coroutine to its end and returns the response. What a request leaves behind is then read
// back from the live scope, the rebind signal and the stored settings. KNB_BIND belongs to the
// whole process, so a test that sets it must unset it before it checks anything that depends on
// its absence.
constexpr const char* kToken = "route-test-token-0123456789";

class ScopeRoutesTest : public ::testing::Test {
 protected:
  // The runner is null because the routes called here start no button. A KNB_BIND inherited from
  // the shell would turn the expected 200 replies of post_bind_scope into 409, so it is cleared
  // first.
  ScopeRoutesTest()
      : state_(ApiState::make(nullptr, std::make_shared<SharedToken>(kToken), 37921, store::BindScope::Loopback)) {
    ::unsetenv("KNB_BIND");
  }

  using Handler = asio::awaitable<Response> (*)(const ApiState&, Request&);

  // No router is involved, so the target "/x" is arbitrary. Content-Type is added only together
  // with a body: nullopt sends neither, while "" sends the header with an empty body.
  Response call(Handler handler, std::string method, std::optional<std::string> body = std::nullopt,
                bool with_token = true, std::string content_type = "application/json") {
    Request request = make_request(std::move(method), "/x");
    if (with_token) request.headers.add("Authorization", std::string("Bearer ") + kToken);
    if (body) {
      request.headers.add("Content-Type", content_type);
      request.body.bytes = *body;
    }
    return run_sync(handler(state_, request));
  }

  // True when a rebind was asked for (and takes it).
  bool rebind_asked() { return state_.rebind->take(); }

  // Declared before state_, so the temporary home exists when ApiState::make runs and is destroyed
  // only after the state.
  test_support::TempHome home_;
  ApiState state_;
};

TEST_F(ScopeRoutesTest, GetBindScopeReportsTheLiveScope) {
  Response reply = call(get_bind_scope, "GET");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(api_test::header_of(reply, "Content-Type"), "application/json");
  EXPECT_EQ(reply.body,
            R"({"env_override":null,"listen":"127.0.0.1:37921","reachable":["127.0.0.1:37921"],"scope":"loopback"})");

  ::setenv("KNB_BIND", " lan ", 1);
  // The override is trimmed and reported, but it does not alter the live scope: "scope" and
  // "listen" still say loopback.
  EXPECT_EQ(call(get_bind_scope, "GET").body,
            R"({"env_override":"lan","listen":"127.0.0.1:37921","reachable":["127.0.0.1:37921"],"scope":"loopback"})");
  ::unsetenv("KNB_BIND");
  // The launch override is reported as it was given, capitals included, unlike the trimmed
  // environment value.
  store::set_launch_override("--access LAN");
  EXPECT_TRUE(call(get_bind_scope, "GET").body.starts_with(R"({"env_override":"--access LAN",)"));

  state_.scope->set(store::BindScope::Global);
  util::Json global = *util::parse_json(call(get_bind_scope, "GET").body);
  EXPECT_EQ(global["listen"], "0.0.0.0:37921");
  EXPECT_EQ(global["scope"], "global");
  // The reachable addresses depend on the machine's network, so they are computed here instead of
  // being written out.
  EXPECT_EQ(global["reachable"], util::Json(store::reachable_addrs(37921)));
}

TEST_F(ScopeRoutesTest, PostBindScopeStoresSwitchesAndAsksForARebind) {
  // "WAN" is taken as another spelling of global, in capitals too, and the body is read as JSON
  // although it is labelled text/plain.
  Response reply = call(post_bind_scope, "POST", R"({"scope":"WAN"})", true, "text/plain");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  util::Json body = *util::parse_json(reply.body);
  // Borrowing "reachable" from the reply itself makes this a check of the keys, their order and
  // the compact form; the addresses get their own check below.
  EXPECT_EQ(reply.body, util::to_compact(util::Json{
                            {"listen", "0.0.0.0:37921"}, {"reachable", body["reachable"]}, {"scope", "global"}}));
  EXPECT_EQ(body["reachable"], util::Json(store::reachable_addrs(37921)));
  EXPECT_EQ(state_.scope->get(), store::BindScope::Global);
  EXPECT_EQ(settings::snapshot().bind_scope, store::BindScope::Global);
  // The first take consumes the permit left by the post, and the second finds nothing.
  EXPECT_TRUE(rebind_asked());
  EXPECT_FALSE(rebind_asked());

  // The same scope again is stored again and rebinds again.
  EXPECT_EQ(call(post_bind_scope, "POST", R"({"scope":" localhost "})").body,
            R"({"listen":"127.0.0.1:37921","reachable":["127.0.0.1:37921"],"scope":"loopback"})");
  EXPECT_EQ(call(post_bind_scope, "POST", R"({"scope":"loopback"})").status, 200u);
  EXPECT_TRUE(rebind_asked());
  EXPECT_FALSE(rebind_asked()) << "two signals before the wait count as one";
  EXPECT_EQ(state_.scope->get(), store::BindScope::Loopback);
}

TEST_F(ScopeRoutesTest, PostBindScopeRefusals) {
  const std::string needs = R"({"error":"body needs {\"scope\": \"loopback\"|\"lan\"|\"global\"}"})";
  struct Case {
    std::optional<std::string> body;
    unsigned status;
    std::string reply;
  };
  // A body that is absent, unparsable or without a string under the exact key "scope" gets one
  // message; a well-formed but unknown scope name gets another.
  const Case cases[] = {
      {std::nullopt, 400, needs},
      {"", 400, needs},
      {"not json", 400, needs},
      {R"({"scope":1})", 400, needs},
      {R"(["lan"])", 400, needs},
      {R"({"Scope":"lan"})", 400, needs},
      {R"({"scope":"public"})", 400, R"({"error":"scope must be loopback|lan|global"})"},
  };
  for (const Case& c : cases) {
    Response reply = call(post_bind_scope, "POST", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.value_or("(none)");
    EXPECT_EQ(reply.body, c.reply);
  }
  // The token comes first: a malformed body without it is a 401.
  Response no_token = call(post_bind_scope, "POST", "not json", false);
  EXPECT_EQ(no_token.status, 401u);
  EXPECT_EQ(no_token.body, R"({"error":"invalid or missing bearer token"})");

  ::setenv("KNB_BIND", " lan ", 1);
  // The body is valid here, so the 409 can only come from the override.
  Response env = call(post_bind_scope, "POST", R"({"scope":"global"})");
  EXPECT_EQ(env.status, 409u);
  EXPECT_EQ(env.body, R"({"error":"KNB_BIND env is set — remove it to let Settings control the range"})");
  ::unsetenv("KNB_BIND");

  store::set_launch_override("--access lan");
  Response launch = call(post_bind_scope, "POST", R"({"scope":"global"})");
  EXPECT_EQ(launch.status, 409u);
  EXPECT_EQ(
      launch.body,
      R"({"error":"launch override --access lan is active — restart without it to let Settings control the range"})");
  // A rebind permit stays until it is taken, so this one check at the end covers the refusals
  // above as well.
  EXPECT_EQ(state_.scope->get(), store::BindScope::Loopback);
  EXPECT_FALSE(rebind_asked());
}

TEST_F(ScopeRoutesTest, AFailedSaveChangesNothing) {
  // A directory in the file's place makes the save fail even for root, whom missing write
  // permission would not stop.
  std::filesystem::create_directories(home_.program_dir() / "settings.json");  // cannot be replaced
  Response reply = call(post_bind_scope, "POST", R"({"scope":"lan"})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, R"({"error":"could not persist bind_scope"})");
  // A scope switched in spite of the failed save would leave the server listening on a range that
  // the settings do not hold.
  EXPECT_EQ(state_.scope->get(), store::BindScope::Loopback);
  EXPECT_FALSE(rebind_asked());
}

TEST_F(ScopeRoutesTest, DeviceNameAndIdentity) {
  // The host name differs between machines, so the expected replies are built around it.
  const std::string host = store::hostname();
  EXPECT_EQ(call(get_device, "GET").body, R"({"label":")" + host + R"(","hostname":")" + host +
                                              R"(","custom":false,"app_version":"0.1.0","platform":"linux"})");

  EXPECT_EQ(call(post_device, "POST", R"({"name":"  Kitchen Mac  "})").body, R"({"label":"Kitchen Mac"})");
  EXPECT_EQ(call(get_device, "GET").body, R"({"label":"Kitchen Mac","hostname":")" + host +
                                              R"(","custom":true,"app_version":"0.1.0","platform":"linux"})");

  // A name that is too long is cut without an error: 70 characters become 64.
  const std::string seventy(70, 'n');
  EXPECT_EQ(call(post_device, "POST", R"({"name":")" + seventy + R"("})").body,
            R"({"label":")" + std::string(64, 'n') + R"("})");
  // A missing name and a blank one both drop the custom name, so the label falls back to the host
  // name.
  EXPECT_EQ(call(post_device, "POST", "{}").body, R"({"label":")" + host + R"("})");
  EXPECT_EQ(call(post_device, "POST", R"({"name":"   "})").body, R"({"label":")" + host + R"("})");
  EXPECT_TRUE(call(get_device, "GET").body.find(R"("custom":false)") != std::string::npos);

  // The JSON escapes decode to two control characters, which are refused instead of counting as a
  // blank name that resets the label.
  Response control = call(post_device, "POST", R"({"name":"\u0001\u0002"})");
  EXPECT_EQ(control.status, 400u);
  EXPECT_EQ(control.body, R"({"error":"invalid name"})");
}

TEST_F(ScopeRoutesTest, DeviceBodyRefusalsComeBeforeTheToken) {
  // Unlike post_bind_scope, post_device judges the body before the token: 400 for broken JSON, 422
  // for a wrong type or a repeated key, 415 for the content type. Only an acceptable body gets as
  // far as the 401.
  Response malformed = call(post_device, "POST", "{oops", false);
  EXPECT_EQ(malformed.status, 400u);
  EXPECT_TRUE(malformed.body.starts_with("Failed to parse the request body as JSON: "));
  EXPECT_EQ(call(post_device, "POST", R"({"name":1})", false).status, 422u);
  EXPECT_EQ(call(post_device, "POST", R"({"name":"a","name":"b"})", false).status, 422u);
  EXPECT_EQ(call(post_device, "POST", R"({"name":"a"})", false, "text/plain").status, 415u);
  EXPECT_EQ(call(post_device, "POST", R"({"name":"a"})", false).status, 401u);
  EXPECT_EQ(call(get_device, "GET", std::nullopt, false).status, 401u);
  EXPECT_EQ(call(get_bind_scope, "GET", std::nullopt, false).status, 401u);
}

}  // namespace
}  // namespace api
