// The real executable facing requests that do not come from its own page: a foreign Host name in
// the loopback scope, and what the events socket answers and sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "main/serving_program.h"
#include "support/http_client.h"

namespace app {
namespace {

using test_support::HttpConnection;
using test_support::WsClient;

class ApiRequestsTest : public ServingProgramTest {
 protected:
  // One GET sent as it is written, with `host` as its only Host field.
  test_support::HttpReply get_with_host(const std::string& target, const std::string& host) {
    HttpConnection connection(port_);
    connection.send_raw("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token() +
                        "\r\nConnection: close\r\n\r\n");
    return connection.read_reply();
  }

  std::string events_target() const { return "/api/events?token=" + token(); }
};

TEST_F(ApiRequestsTest, AForeignHostIsRefusedInTheLoopbackScope) {
  auto program = start_serving();
  const std::string port = std::to_string(port_);
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port}) {
    EXPECT_EQ(get_with_host("/api/buttons", host).status, 200u) << host;
    EXPECT_EQ(get_with_host("/", host).status, 200u) << host;
  }
  for (const std::string& host : {std::string("evil.example"), "evil.example:" + port}) {
    for (const char* target : {"/api/buttons", "/", "/library/x"}) {
      test_support::HttpReply refused = get_with_host(target, host);
      EXPECT_EQ(refused.status, 403u) << host << " " << target;
      EXPECT_EQ(refused.body, R"j({"error":"forbidden: outside access range (see Settings → Access range)"})j");
    }
  }
  WsClient rebound(port_, events_target(), {{"Host", "evil.example"}});
  EXPECT_FALSE(rebound.accepted);
  EXPECT_EQ(rebound.refusal.status, 403u);
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(ApiRequestsTest, OneWriteIsOneFrame) {
  home_.write(".knobulate/buttons/x/button.yml", "id: x\ntitle: X\ncommand: 'true'\n");
  home_.write(".knobulate/buttons/x/tail.log", "first\n");
  auto program = start_serving();
  WsClient events(port_, events_target());
  ASSERT_TRUE(events.accepted);
  EXPECT_EQ(events.read(), R"({"scope":"hello"})");

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a quiet spell: the change goes out at once
  const int fd = ::open((home_.program_dir() / "buttons/x/tail.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "second\n", 7), 7);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(events.read(), R"({"scope":"services","path":"buttons/x/tail.log","resync":false})");
  // Closing the written file is no second change: a coalesced frame would follow within 150 ms.
  EXPECT_EQ(events.read(std::chrono::milliseconds(600)), std::nullopt);
  EXPECT_EQ(program->stop(), 0);
}

TEST_F(ApiRequestsTest, TheEventsUpgradeIsAnsweredLikeEveryRoute) {
  auto program = start_serving();
  WsClient from_window(port_, events_target(), {{"Origin", "knb://app"}});
  ASSERT_TRUE(from_window.accepted);
  EXPECT_EQ(from_window.refusal.status, 101u);
  EXPECT_EQ(from_window.refusal.header("Access-Control-Allow-Origin"), "knb://app");
  EXPECT_EQ(from_window.refusal.header("Vary"),
            "origin, access-control-request-method, access-control-request-headers");
  EXPECT_EQ(from_window.read(), R"({"scope":"hello"})");

  WsClient elsewhere(port_, events_target(), {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(elsewhere.accepted);
  EXPECT_EQ(elsewhere.refusal.header("Access-Control-Allow-Origin"), "(none)");

  // A query that cannot be read is refused as such before the token is looked at.
  WsClient garbled(port_, "/api/events?token=%FF");
  EXPECT_FALSE(garbled.accepted);
  EXPECT_EQ(garbled.refusal.status, 400u);
  EXPECT_EQ(garbled.refusal.body, "Failed to deserialize query string: invalid UTF-8");
  EXPECT_EQ(program->stop(), 0);
}

}  // namespace
}  // namespace app
