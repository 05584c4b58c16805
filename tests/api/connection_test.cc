// The HTTP layer over real sockets: listeners, keep-alive, HEAD, "100 Continue", time-outs,
// bodies left unread, WebSocket upgrades and peers outside the range.
#include "api/connection.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/io_threads.h"
#include "api/listener.h"
#include "api/reply.h"
#include "api/websocket.h"
#include "support/http_client.h"
#include "support/local_address.h"
#include "support/running_program.h"

namespace api {
namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;

// A listener on 127.0.0.1 with an ephemeral port, serving a small router on two threads of
// their own, with a registry of its own.
class TestServer {
 public:
  // The order matters: the routes are complete before the router takes the table, the listener is
  // bound before its port is read, and accepting starts last, when what the connections use is in
  // place. `cap` is the number of open connections the registry allows before it has to make room.
  TestServer(ConnectionOptions options, size_t cap) : registry(ConnectionRegistry::make(cap)) {
    RouteTable table;
    table.add("GET", "/hello", [](Request&) -> asio::awaitable<Response> { co_return text_reply(200, "hi"); },
              {.mode = BodyOptions::Mode::None});
    // Echoes a body that was buffered completely; with another body state the reply is "refused".
    table.add("POST", "/echo", [](Request& request) -> asio::awaitable<Response> {
      co_return text_reply(200, request.body.state == BufferedBody::State::Complete ? request.body.bytes : "refused");
    });
    table.add("GET", "/slow", [this](Request&) -> asio::awaitable<Response> {
      // Counted before the wait begins, so a test that sees the count knows the handler is running
      // and has about 1200 ms in which to act.
      ++slow_started;
      asio::steady_timer wait(co_await asio::this_coro::executor, 1200ms);
      co_await wait.async_wait(asio::use_awaitable);
      co_return text_reply(200, "done");
    });
    // Replies with the number of bytes received, not the bytes. The limit of 100000 lets the
    // test's 30000 bytes through and stops 100001.
    table.add("POST", "/stream",
              [](Request& request) -> asio::awaitable<Response> {
                std::string got;
                // A buffer this small splits the body over many reads: 30000 bytes need at least
                // 4286 of them.
                char buffer[7];
                for (;;) {
                  util::Result<size_t> n = co_await request.body_stream->read_some(buffer);
                  // An error, such as passing the limit, ends the request with 413 and the error's
                  // text. A successful read of 0 bytes marks the end of the body.
                  if (!n) co_return text_reply(413, n.error());
                  if (*n == 0) break;
                  got.append(buffer, *n);
                }
                co_return text_reply(200, std::to_string(got.size()));
              },
              {.mode = BodyOptions::Mode::Streaming, .limit = 100000});
    table.add("GET", "/ws", [](Request& request) -> asio::awaitable<Response> {
      // A request that is not a proper upgrade gets its refusal here, before an upgrade handler is
      // attached.
      if (std::optional<Response> refusal = websocket_upgrade_refusal(request)) co_return std::move(*refusal);
      Response response;
      // Greets first, then answers whatever arrives with the same text. The loop ends when the
      // peer is gone or a send fails.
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
    auto router = std::make_shared<const Router>(std::move(table), scope);

    // Port 0 lets the system choose a free port, so servers in tests running side by side do not
    // collide. If binding fails, std::get throws and the test fails at once.
    auto bound = bind_listener(threads_.at(0).get_executor(), "127.0.0.1:0");
    acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(std::move(std::get<asio::ip::tcp::acceptor>(bound)));
    port = acceptor_->local_endpoint().port();
    // Connections are placed on the threads by next(), while accepting stays on the first thread.
    const Serving serving{.router = router,
                          .place = [this] { return threads_.next().get_executor(); },
                          .connections = registry,
                          .options = options};
    // The detached coroutine uses acceptor_ and stopping_ by reference, so both must outlive it.
    asio::co_spawn(acceptor_->get_executor(), accept_connections(*acceptor_, serving, stopping_), asio::detached);
  }

  // Members are destroyed in reverse order, so without this stop acceptor_ and stopping_ would
  // vanish while threads_ was still running the accept loop.
  ~TestServer() { threads_.stop(); }  // before the acceptor goes

  // True once `count` connections are open.
  bool holds(size_t count) const {
    // Polls, because connections are registered and removed on the server's threads some time
    // after the client acts.
    return test_support::eventually([&] { return registry->size() == count; });
  }

  // True once `count` requests to /slow are being answered.
  bool slow_requests(int count) const {
    // slow_started is not lowered when a reply ends, so `count` is the total since the server
    // started: a test waits for 1, then for 2.
    return test_support::eventually([&] { return slow_started == count; });
  }

  // Shared with the router, so a test can change the allowed range while connections are open.
  std::shared_ptr<SharedScope> scope = std::make_shared<SharedScope>(store::BindScope::Loopback);
  std::shared_ptr<ConnectionRegistry> registry;
  uint16_t port = 0;
  // Atomic because handlers raise it on the server's threads while the test's thread reads it.
  std::atomic<int> slow_started = 0;

 private:
  IoThreads threads_{2};
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::atomic<bool> stopping_{false};
};

class ConnectionTest : public ::testing::Test {
 protected:
  // Must be declared before scope_ and port_, which are initialised from it. The time-outs are
  // short so that tests waiting for a close finish quickly.
  TestServer server_{{.first_byte_timeout = 300ms, .head_timeout = 300ms, .idle_timeout = 300ms}, 100};
  std::shared_ptr<SharedScope>& scope_ = server_.scope;
  uint16_t port_ = server_.port;
};

// All the requests share one connection. If HEAD sent the two bytes its Content-Length announces,
// they would be taken for the start of the next reply.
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
  // Holds back the five body bytes, so the server has to ask for them before the handler can
  // finish.
  accepted.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(accepted.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  accepted.send_raw("hello");
  EXPECT_EQ(accepted.read_reply().body, "hello");

  HttpConnection refused(port_);
  // /echo has no DELETE route, so the reply is settled by the head alone and no 100 Continue may
  // come first.
  refused.send_raw("DELETE /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  test_support::HttpReply reply = refused.read_reply();
  EXPECT_EQ(reply.status, 405u) << "answered without asking for the body";
  EXPECT_EQ(reply.header("Allow"), "POST");
  EXPECT_TRUE(refused.closed_by_server()) << "the unread body ends the connection";
}

TEST(ConnectionTimeoutTest, ANewConnectionMustSpeakSoonButASlowHeadOrAHandlerMayTakeLonger) {
  // The head's time-out is set well above the other two, so that the test can tell which one is in
  // force at each point.
  TestServer server({.first_byte_timeout = 200ms, .head_timeout = 1000ms, .idle_timeout = 200ms}, 100);
  HttpConnection silent(server.port);
  HttpConnection slow_head(server.port);
  slow_head.send_raw("GET /hello HTTP/1.1\r\n");  // its first byte: the head's time-out applies now
  EXPECT_TRUE(silent.closed_by_server()) << "no byte within the first-byte time-out";
  // By now the slow head has taken about 700 ms, the 200 ms until the silent connection closed
  // plus this sleep. That is past the first-byte time-out but within the 1000 ms for a head.
  std::this_thread::sleep_for(500ms);
  slow_head.send_raw("Host: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(slow_head.read_reply().body, "hi");
  EXPECT_TRUE(slow_head.closed_by_server()) << "idle keep-alive";

  HttpConnection partial(server.port);
  partial.send_raw("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // the head never ends
  EXPECT_TRUE(partial.closed_by_server());

  // The handler waits 1200 ms, longer than the largest time-out of 1000 ms, so a timer left
  // running during the handler would cut the reply off.
  HttpConnection patient(server.port);
  EXPECT_EQ(patient.request("GET", "/slow").body, "done") << "a handler longer than every time-out runs to its end";
}

TEST_F(ConnectionTest, MalformedRequestsAreAnsweredBeforeTheConnectionCloses) {
  // The same length gives 414 in the target and 431 in a header field. A further case reaches a
  // long head with two fields of 40000 bytes instead of one of 70000.
  const std::string huge(70000, 'a');
  // The cases built on this prefix have an unclear body length. Even a repeated Content-Length
  // with equal values is refused, as is a length next to Transfer-Encoding in either order,
  // because a wrong guess would make body bytes look like the next request.
  const std::string post = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const struct {
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"NOT A REQUEST\r\n\r\n", 400},
      {"GET /hello HTTP/1.1\r\nHost x\r\n\r\n", 400},  // a field without its colon
      {"GET /" + huge + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
      {"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + huge + "\r\n\r\n", 431},
      {"GET /hello HTTP/1.1\r\nA: " + huge.substr(0, 40000) + "\r\nB: " + huge.substr(0, 40000) + "\r\n\r\n", 431},
      {post + "Content-Length: five\r\n\r\nhello", 400},
      {post + "Content-Length: -5\r\n\r\nhello", 400},
      {post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 400},
      {post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 400},
      {post + "Content-Length: 5, 5\r\n\r\nhello", 400},
      {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 400},
      {post + "Transfer-Encoding: gzip\r\n\r\nhello", 400},
  };
  // Opens a new connection for each case, since the server closes it after the error reply.
  for (const auto& [bytes, status] : cases) {
    HttpConnection connection(port_);
    connection.send_raw(bytes);
    test_support::HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, status) << bytes.substr(0, 40) << " -> " << reply.body;
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(connection.closed_by_server());
  }

  HttpConnection stray_lines(port_);
  stray_lines.send_raw("\r\n\r\nGET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(stray_lines.read_reply().body, "hi") << "empty lines before a request are passed over";
}

TEST_F(ConnectionTest, StreamingBodiesArriveInPieces) {
  std::string chunked = "POST /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 3e8 is 1000, so thirty chunks carry the 30000 bytes expected
  // below.
  for (int i = 0; i < 30; ++i) chunked += "3e8\r\n" + std::string(1000, 'x') + "\r\n";
  // A chunk of size zero ends the body; without it the handler would keep waiting for more.
  chunked += "0\r\n\r\n";
  HttpConnection connection(port_);
  connection.send_raw(chunked);
  EXPECT_EQ(connection.read_reply().body, "30000");
  // One byte over the route's limit. Reusing the connection also shows that the chunked body
  // before it was consumed exactly to its end.
  EXPECT_EQ(connection.request("POST", "/stream", {}, std::string(100001, 'y')).body, "length limit exceeded");
}

TEST_F(ConnectionTest, WebSocketUpgrade) {
  test_support::WsClient client(port_, "/ws");
  ASSERT_TRUE(client.accepted);
  EXPECT_EQ(client.read(), "hello");
  client.send("anything");
  EXPECT_EQ(client.read(), "got one");
  client.close();

  // An ordinary GET to the same route must get a normal HTTP reply, not a switch of protocol.
  HttpConnection plain(port_);
  test_support::HttpReply refusal = plain.request("GET", "/ws");
  EXPECT_EQ(refusal.status, 400u);
  EXPECT_EQ(refusal.body, "Connection header did not include 'upgrade'");
}

TEST_F(ConnectionTest, APeerOutsideLoopbackIsRefusedOnEveryPath) {
  // The client connects from this address to the loopback listener, so the server sees a peer that
  // is not loopback although both ends are on one machine.
  std::optional<std::string> from = test_support::non_loopback_address();
  if (!from) GTEST_SKIP() << "this machine has no address besides loopback";
  // "/nowhere" would otherwise give the fallback's 404, so a 403 there shows that the range is
  // checked before the fallback runs.
  for (std::string target : {"/hello", "/nowhere", "/"}) {
    HttpConnection connection(port_, from);
    test_support::HttpReply reply = connection.request("GET", target);
    EXPECT_EQ(reply.status, 403u) << target;
    EXPECT_EQ(reply.body, R"j({"error":"forbidden: outside access range (see Settings → Access range)"})j");
  }
  // OPTIONS is answered with 200 even for a peer outside the range.
  HttpConnection options(port_, from);
  EXPECT_EQ(options.request("OPTIONS", "/hello").status, 200u);

  // The same connection is let in once the scope is lan, and turned away again at once.
  HttpConnection kept(port_, from);
  // The range is consulted for each request and not just when the connection is accepted, so one
  // open connection sees both changes.
  scope_->set(store::BindScope::Lan);
  EXPECT_EQ(kept.request("GET", "/hello").status, 200u);
  scope_->set(store::BindScope::Loopback);
  EXPECT_EQ(kept.request("GET", "/hello").status, 403u);
}

// Far longer than these tests should take, so a connection that closes in them was closed by the
// registry and not by a time-out.
constexpr ConnectionOptions kPatient = {.first_byte_timeout = 20s, .head_timeout = 20s, .idle_timeout = 20s};

TEST(ConnectionCapTest, AtTheCapTheConnectionIdleTheLongestMakesRoom) {
  TestServer server(kPatient, 3);
  HttpConnection oldest(server.port);
  // Waiting after each connect fixes the order in which the connections were registered, and with
  // it which one has been idle the longest.
  ASSERT_TRUE(server.holds(1));
  HttpConnection silent(server.port);
  ASSERT_TRUE(server.holds(2));
  HttpConnection kept_alive(server.port);
  // Its idle time counts from this reply, which makes it the most recently idle of the three.
  EXPECT_EQ(kept_alive.request("GET", "/hello").body, "hi");

  // With all three places taken, the fourth connection pushes out `oldest`, and the count stays at
  // 3.
  HttpConnection newcomer(server.port);
  EXPECT_EQ(newcomer.request("GET", "/hello").body, "hi");
  EXPECT_TRUE(oldest.closed_by_server());
  EXPECT_EQ(server.registry->size(), 3u);
  EXPECT_EQ(kept_alive.request("GET", "/hello").body, "hi") << "idle since its reply, more recently";

  // `silent` has now been idle the longest, as the newcomer and kept_alive have both been served
  // since it connected.
  HttpConnection next(server.port);
  EXPECT_EQ(next.request("GET", "/hello").body, "hi");
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_EQ(kept_alive.request("GET", "/hello").body, "hi");
}

TEST(ConnectionCapTest, WithNoneIdleAHeadStillComingMakesRoomButBusyOnesAndWebSocketsNever) {
  // Fills the three places with a WebSocket, a running handler and an unfinished head, so that no
  // idle keep-alive connection is there to be closed first.
  TestServer server(kPatient, 3);
  test_support::WsClient socket(server.port, "/ws");
  ASSERT_TRUE(socket.accepted);
  EXPECT_EQ(socket.read(), "hello");
  HttpConnection busy(server.port);
  busy.send_raw("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Makes sure the handler has started; until then this connection would itself count as one whose
  // head is still coming.
  ASSERT_TRUE(server.slow_requests(1));
  HttpConnection dawdling(server.port);
  dawdling.send_raw("GET /hello HTTP/1.1\r\n");  // the rest of its head is slow to come
  ASSERT_TRUE(server.holds(3));

  HttpConnection newcomer(server.port);
  newcomer.send_raw("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The newcomer must be inside its handler before the next connection arrives, or it could be the
  // one chosen to make room.
  ASSERT_TRUE(server.slow_requests(2));
  EXPECT_TRUE(dawdling.closed_by_server());

  HttpConnection turned_away(server.port);
  EXPECT_TRUE(turned_away.closed_by_server()) << "every place busy: closed unserved";
  // These replies and the WebSocket exchange below show that connections in use survived both
  // arrivals at the cap.
  EXPECT_EQ(busy.read_reply().body, "done");
  EXPECT_EQ(newcomer.read_reply().body, "done");
  socket.send("still there?");
  EXPECT_EQ(socket.read(), "got one");
}

TEST(ConnectionCapTest, ClosingByPeerEndsIdleOnesAndWebSocketsAtOnceAndBusyOnesAfterTheirReply) {
  std::optional<std::string> lan = test_support::non_loopback_address();
  if (!lan) GTEST_SKIP() << "this machine has no address besides loopback";
  // A cap of 100 is well above the four connections used, so closings here come from
  // close_unless() alone.
  TestServer server(kPatient, 100);
  // Without this the peers outside loopback would get 403 instead of reaching the handlers.
  server.scope->set(store::BindScope::Lan);
  HttpConnection idle(server.port, lan);
  EXPECT_EQ(idle.request("GET", "/hello").body, "hi");
  HttpConnection socket(server.port, lan);
  socket.send_raw(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  // Reading as far as the greeting shows that the upgrade is done and its handler is running
  // before the peers are closed.
  EXPECT_NE(socket.read_until("hello").find("101 Switching Protocols"), std::string::npos);
  HttpConnection busy(server.port, lan);
  busy.send_raw("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(server.slow_requests(1));
  HttpConnection local(server.port);
  EXPECT_EQ(local.request("GET", "/hello").body, "hi");

  // The predicate names the peers to keep: loopback ones stay, and the rest are closed.
  server.registry->close_unless([](const asio::ip::address& peer) { return peer.is_loopback(); });
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(socket.closed_by_server());
  // The running handler still delivers its reply, now marked "Connection: close", and the
  // connection ends after it.
  test_support::HttpReply last = busy.read_reply();
  EXPECT_EQ(last.body, "done");
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(busy.closed_by_server());
  EXPECT_EQ(local.request("GET", "/hello").body, "hi");
}

TEST(ListenerTest, BindFailuresAndTheirExitCodes) {
  asio::io_context io;
  // `first` keeps its acceptor open until the test ends, which is what makes the second bind to
  // the same port fail.
  auto first = bind_listener(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(std::holds_alternative<asio::ip::tcp::acceptor>(first));
  uint16_t port = std::get<asio::ip::tcp::acceptor>(first).local_endpoint().port();

  auto taken = bind_listener(io.get_executor(), "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(std::holds_alternative<BindFailure>(taken));
  EXPECT_EQ(std::get<BindFailure>(taken).error, "Address already in use (os error 98)");
  EXPECT_EQ(bind_failure_exit_code(std::get<BindFailure>(taken)), 127);

  // The address must be numeric; a host name is rejected as bad syntax, with an exit code of its
  // own, 101.
  auto nonsense = bind_listener(io.get_executor(), "localhost:80");
  ASSERT_TRUE(std::holds_alternative<BindFailure>(nonsense));
  EXPECT_EQ(std::get<BindFailure>(nonsense).error, "invalid socket address syntax");
  EXPECT_EQ(bind_failure_exit_code(std::get<BindFailure>(nonsense)), 101);

  // The code is 100 plus the system's error number, held at 127: 13 gives 113, 26 gives 126, 27
  // gives 127, and 99 stays at 127, as does the 98 of the address in use above.
  EXPECT_EQ(bind_failure_exit_code({"Permission denied (os error 13)", 13}), 113);
  EXPECT_EQ(bind_failure_exit_code({"", 26}), 126);
  EXPECT_EQ(bind_failure_exit_code({"", 27}), 127);
  EXPECT_EQ(bind_failure_exit_code({"", 99}), 127);
}

}  // namespace
}  // namespace api
