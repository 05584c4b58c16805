// The HTTP layer over real sockets: listeners, keep-alive, HEAD, "100 Continue", time-outs,
// bodies left unread, WebSocket upgrades and peers outside the range.
#include "api/connection.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/listener.h"
#include "api/reply.h"
#include "api/websocket.h"
#include "support/http_client.h"

namespace api {
namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// A listener on 127.0.0.1 with an ephemeral port, serving a small router on two threads.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() : scope_(std::make_shared<SharedScope>(store::BindScope::Loopback)) {
    RouteTable table;
    table.add("GET", "/hello", [](Request&) -> asio::awaitable<Response> { co_return text_reply(200, "hi"); },
              {.mode = BodyOptions::Mode::None});
    table.add("POST", "/echo", [](Request& request) -> asio::awaitable<Response> {
      co_return text_reply(200, request.body.state == BufferedBody::State::Complete ? request.body.bytes : "refused");
    });
    table.add("GET", "/slow", [](Request&) -> asio::awaitable<Response> {
      asio::steady_timer wait(co_await asio::this_coro::executor, 600ms);
      co_await wait.async_wait(asio::use_awaitable);
      co_return text_reply(200, "done");
    });
    table.add("POST", "/stream",
              [](Request& request) -> asio::awaitable<Response> {
                std::string got;
                char buffer[7];
                for (;;) {
                  util::Result<size_t> n = co_await request.body_stream->read_some(buffer);
                  if (!n) co_return text_reply(413, n.error());
                  if (*n == 0) break;
                  got.append(buffer, *n);
                }
                co_return text_reply(200, std::to_string(got.size()));
              },
              {.mode = BodyOptions::Mode::Streaming, .limit = 100000});
    table.add("GET", "/ws", [](Request& request) -> asio::awaitable<Response> {
      if (std::optional<Response> refusal = websocket_upgrade_refusal(request)) co_return std::move(*refusal);
      Response response;
      response.upgrade = [](WebSocket& socket) -> asio::awaitable<void> {
        bool sent = co_await socket.send_text("hello");
        while (sent) {
          WebSocket::Incoming incoming = co_await socket.receive();
          if (incoming == WebSocket::Incoming::Ended) break;
          sent = co_await socket.send_text("got one");
        }
      };
      co_return response;
    });
    table.set_fallback([](Request&) -> asio::awaitable<Response> { co_return text_reply(404, "fallback"); });
    auto router = std::make_shared<const Router>(std::move(table), scope_);

    auto bound = bind_listener(asio::make_strand(io_), "127.0.0.1:0");
    acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(std::move(std::get<asio::ip::tcp::acceptor>(bound)));
    port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(acceptor_->get_executor(),
                   accept_connections(*acceptor_, io_, router, stopping_, {.head_timeout = 300ms}), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  ~ConnectionTest() override {
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  asio::io_context io_;
  std::shared_ptr<SharedScope> scope_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
};

TEST_F(ConnectionTest, KeepAliveAndHead) {
  HttpConnection connection(port_);
  EXPECT_EQ(connection.request("GET", "/hello").body, "hi");
  test_support::HttpReply head = connection.request("HEAD", "/hello");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("Content-Length"), "2");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(connection.request("POST", "/echo", {}, "twice").body, "twice");
  EXPECT_EQ(connection.request("GET", "/nowhere").body, "fallback");
}

TEST_F(ConnectionTest, ContinueIsSentOnlyWhenTheBodyIsRead) {
  HttpConnection accepted(port_);
  accepted.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(accepted.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  accepted.send_raw("hello");
  EXPECT_EQ(accepted.read_reply().body, "hello");

  HttpConnection refused(port_);
  refused.send_raw("DELETE /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  test_support::HttpReply reply = refused.read_reply();
  EXPECT_EQ(reply.status, 405u) << "answered without asking for the body";
  EXPECT_EQ(reply.header("Allow"), "POST");
  EXPECT_TRUE(refused.closed_by_server()) << "the unread body ends the connection";
}

TEST_F(ConnectionTest, SlowClientsAreCutButSlowHandlersAreNot) {
  HttpConnection silent(port_);
  EXPECT_TRUE(silent.closed_by_server()) << "no request head within the time-out";

  HttpConnection idle(port_);
  EXPECT_EQ(idle.request("GET", "/hello").body, "hi");
  EXPECT_TRUE(idle.closed_by_server()) << "idle keep-alive";

  HttpConnection partial(port_);
  partial.send_raw("GET /hello HTTP/1.1\r\nHost: x\r\n");  // the head never ends
  EXPECT_TRUE(partial.closed_by_server());

  HttpConnection patient(port_);
  EXPECT_EQ(patient.request("GET", "/slow").body, "done") << "a handler longer than the time-out runs to its end";
}

TEST_F(ConnectionTest, StreamingBodiesArriveInPieces) {
  std::string chunked = "POST /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 30; ++i) chunked += "3e8\r\n" + std::string(1000, 'x') + "\r\n";
  chunked += "0\r\n\r\n";
  HttpConnection connection(port_);
  connection.send_raw(chunked);
  EXPECT_EQ(connection.read_reply().body, "30000");
  EXPECT_EQ(connection.request("POST", "/stream", {}, std::string(100001, 'y')).body, "length limit exceeded");
}

TEST_F(ConnectionTest, WebSocketUpgrade) {
  test_support::WsClient client(port_, "/ws");
  ASSERT_TRUE(client.accepted);
  EXPECT_EQ(client.read(), "hello");
  client.send("anything");
  EXPECT_EQ(client.read(), "got one");
  client.close();

  HttpConnection plain(port_);
  test_support::HttpReply refusal = plain.request("GET", "/ws");
  EXPECT_EQ(refusal.status, 400u);
  EXPECT_EQ(refusal.body, "Connection header did not include 'upgrade'");
}

// A local IPv4 address that is not loopback, when the machine has one.
std::optional<std::string> non_loopback_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    auto address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    if (!address.is_loopback()) found = address.to_string();
  }
  ::freeifaddrs(list);
  return found;
}

TEST_F(ConnectionTest, APeerOutsideLoopbackIsRefusedOnEveryPath) {
  std::optional<std::string> from = non_loopback_address();
  if (!from) GTEST_SKIP() << "this machine has no address besides loopback";
  for (std::string target : {"/hello", "/nowhere", "/"}) {
    HttpConnection connection(port_, from);
    test_support::HttpReply reply = connection.request("GET", target);
    EXPECT_EQ(reply.status, 403u) << target;
    EXPECT_EQ(reply.body, R"j({"error":"forbidden: outside access range (see Settings → Access range)"})j");
  }
  HttpConnection options(port_, from);
  EXPECT_EQ(options.request("OPTIONS", "/hello").status, 200u);

  // The same connection is let in once the scope is lan, and turned away again at once.
  HttpConnection kept(port_, from);
  scope_->set(store::BindScope::Lan);
  EXPECT_EQ(kept.request("GET", "/hello").status, 200u);
  scope_->set(store::BindScope::Loopback);
  EXPECT_EQ(kept.request("GET", "/hello").status, 403u);
}

TEST(ListenerTest, BindFailuresAndTheirExitCodes) {
  asio::io_context io;
  auto first = bind_listener(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(std::holds_alternative<asio::ip::tcp::acceptor>(first));
  uint16_t port = std::get<asio::ip::tcp::acceptor>(first).local_endpoint().port();

  auto taken = bind_listener(io.get_executor(), "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(std::holds_alternative<BindFailure>(taken));
  EXPECT_EQ(std::get<BindFailure>(taken).error, "Address already in use (os error 98)");
  EXPECT_EQ(bind_failure_exit_code(std::get<BindFailure>(taken)), 127);

  auto nonsense = bind_listener(io.get_executor(), "localhost:80");
  ASSERT_TRUE(std::holds_alternative<BindFailure>(nonsense));
  EXPECT_EQ(std::get<BindFailure>(nonsense).error, "invalid socket address syntax");
  EXPECT_EQ(bind_failure_exit_code(std::get<BindFailure>(nonsense)), 101);

  EXPECT_EQ(bind_failure_exit_code({"Permission denied (os error 13)", 13}), 113);
  EXPECT_EQ(bind_failure_exit_code({"", 26}), 126);
  EXPECT_EQ(bind_failure_exit_code({"", 27}), 127);
  EXPECT_EQ(bind_failure_exit_code({"", 99}), 127);
}

}  // namespace
}  // namespace api
