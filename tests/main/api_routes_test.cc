// The routes over services, runs, notifications and the API document, end to end: the real
// executable in its default mode, driven over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include "api/docs_routes.h"
#include "api/web_dist.h"
#include "fake_hub/fake_hub.h"
#include "main/serving_program.h"
#include "platform/process.h"
#include "util/json.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class ApiRoutesTest : public ServingProgramTest {
 protected:
  test_support::HttpReply post(const std::string& target, const util::Json& body) {
    return test_support::http_request(port_, "POST", target, bearer(), util::to_compact(body), "application/json");
  }
  static util::Json json_of(const test_support::HttpReply& reply) {
    return util::parse_json(reply.body).value_or(util::Json(reply.body));
  }
  static std::string cmdline_of(uint32_t pid) {
    util::Result<std::string> cmdline = util::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline ? *cmdline : "";
  }
};

TEST_F(ApiRoutesTest, AServiceIsRecognisedAfterARestartOfTheProgram) {
  // The shell replaces itself with its command (as many shells do for a single simple command),
  // so no "sh -c" is left to see.
  home_.write(".knobulate/buttons/svc/button.yml",
              "id: svc\ntitle: Service\nrunMode: service\ncommand: exec sleep 3600\n");
  auto first = start_serving();
  test_support::HttpReply started = post("/api/service/start", {{"id", "svc"}});
  ASSERT_EQ(started.status, 200u) << started.body;
  const uint32_t pid = json_of(started)["pid"].get<uint32_t>();
  ASSERT_TRUE(test_support::eventually([&] {
    return cmdline_of(pid) == std::string(
                                  "sleep\0"
                                  "3600\0",
                                  11);
  })) << cmdline_of(pid);
  EXPECT_EQ(first->stop(), 0);
  ASSERT_TRUE(platform::process_alive(pid)) << "a service outlives the program";

  auto second = start_serving();
  util::Json services = json_of(get("/api/services"));
  ASSERT_EQ(services["running"].size(), 1u) << services;
  EXPECT_EQ(services["running"][0]["button_id"], "svc");
  EXPECT_EQ(services["running"][0]["state"], "running");
  EXPECT_EQ(json_of(get("/api/status?id=svc"))["status"]["pid"], pid);

  test_support::HttpReply stopped = post("/api/service/stop", {{"id", "svc"}});
  EXPECT_EQ(stopped.body, R"({"killed":true,"ok":true,"was_running":true})");
  EXPECT_TRUE(platform::process_gone(pid));
  EXPECT_EQ(get("/api/services").body, R"({"running":[]})");
  EXPECT_EQ(get("/api/status?id=svc").body, R"({"state":"idle"})");
  EXPECT_EQ(second->stop(), 0);
}

TEST_F(ApiRoutesTest, RunsShowInStatusAndHistory) {
  home_.write(".knobulate/buttons/hi/button.yml",
              "id: hi\ntitle: Hi\ncommand: echo hello {{who}}\n"
              "params:\n  - name: who\n    default: you\n");
  auto program = start_serving();
  EXPECT_EQ(get("/api/status?id=hi").body, R"({"state":"idle"})");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(post("/api/run/hi", util::Json::object()).status, 200u);

  util::Json status = json_of(get("/api/status?id=hi"));
  EXPECT_EQ(status["status"]["state"], "done");
  EXPECT_EQ(status["status"]["exit_code"], 0);
  EXPECT_EQ(status["tail"], "hello you\n");
  util::Json history = json_of(get("/api/history?button_id=hi&limit=2&offset=1"));
  ASSERT_EQ(history["runs"].size(), 2u);
  EXPECT_EQ(history["runs"][0]["output"], "hello you\n");
  EXPECT_EQ(get("/api/history?limit=x").status, 400u);
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(ApiRoutesTest, NotificationsLocalAndThroughTheHubWithoutLoggingItsSecret) {
  dc::chan::testing::FakeHub hub;
  hub.override_reply("POST", "/api/v1/push/notify", 200, R"({"msg_id":"m1","sent":1,"targets":1})");
  ::setenv("KNB_HUB_URL", hub.url().c_str(), 1);
  const std::string secret = "hub-secret-0f9e8d7c6b5a";
  home_.write(".knobulate/channel.json", R"({"desk_id":"desk-1","secret":")" + secret + R"(","name":"Desk"})");
  auto program = start_serving();

  EXPECT_EQ(post("/api/notify", {{"title", "t"}, {"body", std::string(3703, 'x')}}).status, 200u);
  test_support::HttpReply over = post("/api/notify", {{"title", "t"}, {"body", std::string(3704, 'x')}});
  EXPECT_EQ(over.status, 400u);
  EXPECT_EQ(json_of(over)["size_bytes"], 4097);

  test_support::HttpReply pushed = post("/api/notify", {{"title", "t"}, {"body", "b"}, {"device_id", "dev-1"}});
  EXPECT_EQ(pushed.body, R"({"device_id":"dev-1","msg_id":"m1","ok":true,"routed":"hub","sent":1,"targets":1})");
  // The phone channel talks to the hub as well: only the pushes count here.
  std::vector<dc::chan::testing::FakeHub::Request> pushes;
  for (const auto& request : hub.requests())
    if (request.target.ends_with("/api/v1/push/notify")) pushes.push_back(request);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].headers["X-Signaling-Secret"], secret);

  util::Json listed = json_of(get("/api/notifications"));
  EXPECT_EQ(listed["unread"], 1);
  ASSERT_EQ(listed["notifications"].size(), 1u);
  EXPECT_EQ(post("/api/notifications/read", {{"all", true}}).body, R"({"marked":1,"ok":true,"unread":0})");
  EXPECT_EQ(test_support::http_request(port_, "POST", "/api/notifications/clear", bearer()).body,
            R"({"ok":true,"removed":1,"unread":0})");
  EXPECT_EQ(program->stop(), 0);
  EXPECT_EQ(log().find(secret), std::string::npos) << "the hub's secret is never logged";
}

TEST_F(ApiRoutesTest, TheDocumentAndItsPageComeFromTheProgram) {
  home_.write(".knobulate/buttons/x/button.yml", "id: x\ntitle: X\ncommand: echo '</script><!--'\n");
  auto program = start_serving();
  test_support::HttpReply document = get("/api/openapi.json");
  ASSERT_EQ(document.status, 200u);
  EXPECT_EQ(document.header("Content-Type"), "application/json");
  util::Json doc = json_of(document);
  EXPECT_EQ(doc["servers"][0]["url"], "http://127.0.0.1:" + std::to_string(port_)) << "the port it listens on";
  EXPECT_EQ(doc["paths"].size(), 26u);
  EXPECT_NE(document.body.find("</script><!--"), std::string::npos);

  EXPECT_EQ(test_support::http_request(port_, "GET", "/docs").status, 401u);
  test_support::HttpReply page = test_support::http_request(port_, "GET", "/docs?token=" + token());
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body.find("</script><!--"), std::string::npos);
  EXPECT_NE(page.body.find("<\\/script><\\u0021--"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<meta name="referrer" content="no-referrer">)"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<script src="/vendor/api-reference.js"></script>)"), std::string::npos);
  EXPECT_EQ(page.body.find("src=\"http"), std::string::npos) << "nothing is loaded from elsewhere";

  // The viewer is one of the program's own page files, served without a token.
  test_support::HttpReply viewer = test_support::http_request(port_, "GET", "/" + std::string(api::kDocsViewerPath));
  if (api::web_page().get("index.html")) {
    EXPECT_EQ(viewer.status, 200u);
    EXPECT_EQ(viewer.header("Content-Type"), "text/javascript");
    EXPECT_GT(viewer.body.size(), 100000u);
  }
  EXPECT_EQ(program->stop(), 0);
}

}  // namespace
}  // namespace app
