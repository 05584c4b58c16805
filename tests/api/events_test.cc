// The events route and the loop of one events socket, over a scripted socket.
#include "api/events.h"

#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/test_helpers.h"

namespace api {
namespace {

using api_test::make_request;

constexpr const char* kToken = "events-token-0123456789";

// A socket whose client says what the test pushes, and which records what is sent to it.
class ScriptedSocket final : public WebSocket {
 public:
  // The timer never expires by itself. It serves as a signal: cancelling it is what wakes a
  // waiting receive().
  explicit ScriptedSocket(asio::io_context& io) : wake_(io) { wake_.expires_at(asio::steady_timer::time_point::max()); }

  // The text is recorded before the outcome is decided, so a failed send also appears in `sent`.
  // With sends_fail_after = 2 the third call returns false and leaves three entries; a negative
  // value means that no send fails.
  asio::awaitable<bool> send_text(std::string text) override {
    sent.push_back(std::move(text));
    co_return sends_fail_after < 0 || static_cast<int>(sent.size()) <= sends_fail_after;
  }

  // Queued input is handed out before any wait, so what was pushed while nobody was receiving is
  // not lost. A wake-up proves nothing by itself, as cancelling the timer and cancelling the
  // coroutine both end the wait. The queue is therefore checked again, and only an empty queue
  // together with a cancelled coroutine gives Ended. as_tuple turns the aborted wait into a value
  // instead of an exception.
  asio::awaitable<Incoming> receive() override {
    for (;;) {
      if (!client_.empty()) {
        Incoming next = client_.front();
        client_.pop_front();
        co_return next;
      }
      (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (client_.empty() &&
          (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return Incoming::Ended;
    }
  }

  // If no receive() is waiting, the cancel has no effect and the queued item is found by the next
  // call.
  void client_says(Incoming incoming) {
    client_.push_back(incoming);
    wake_.cancel();
  }

  std::vector<std::string> sent;
  int sends_fail_after = -1;

 private:
  asio::steady_timer wake_;
  std::deque<Incoming> client_;
};

WatchEvent event(int n) { return WatchEvent{"services", "buttons/x/" + std::to_string(n) + "/tail.log", false}; }

// Drives the loop on the test's own thread: each step pushes an input and then calls settle(), so
// the checks that follow see a finished state without sleeping or locking.
class EventsSocketTest : public ::testing::Test {
 protected:
  // Starts the socket's loop on the test's context.
  void start(EventReceiver receiver) {
    // The handler sets the flag whether the loop returned or threw, so ended_ says only that the
    // loop is over.
    asio::co_spawn(io_, events_socket(socket_, std::move(receiver)), [this](std::exception_ptr) { ended_ = true; });
    settle();
  }
  // poll() runs whatever is ready and does not wait. It leaves the context stopped once no work
  // remains, and a stopped context runs nothing more, hence the restart() first.
  void settle() {
    io_.restart();
    io_.poll();
  }

  // Must stay above socket_, whose timer is built on this context and has to be destroyed before
  // it.
  asio::io_context io_;
  ScriptedSocket socket_{io_};
  EventChannel channel_;
  bool ended_ = false;
};

TEST_F(EventsSocketTest, HelloFirstThenEveryChangeUntilTheClientCloses) {
  EventReceiver receiver = channel_.subscribe();
  // The receiver already exists, so it holds this event until the loop starts. The hello must
  // still go out first.
  channel_.send(event(1));  // while the socket is being upgraded
  start(std::move(receiver));
  channel_.send(event(2));
  settle();
  socket_.client_says(WebSocket::Incoming::Message);  // ignored
  settle();
  // The quotes in the path must arrive escaped, or the frame would not be valid JSON.
  channel_.send(WatchEvent{"buttons", "buttons/\"q\"/button.yml", false});
  settle();
  EXPECT_FALSE(ended_);
  socket_.client_says(WebSocket::Incoming::Ended);
  settle();
  EXPECT_TRUE(ended_);
  EXPECT_EQ(socket_.sent, (std::vector<std::string>{
                              R"({"scope":"hello"})",
                              R"({"scope":"services","path":"buttons/x/1/tail.log","resync":false})",
                              R"({"scope":"services","path":"buttons/x/2/tail.log","resync":false})",
                              R"({"scope":"buttons","path":"buttons/\"q\"/button.yml","resync":false})",
                          }));
}

TEST_F(EventsSocketTest, ALaggingSocketGetsOneResyncThenWhatIsStillHeld) {
  EventReceiver receiver = channel_.subscribe();
  for (int n = 0; n < 70; ++n) channel_.send(event(n));
  start(std::move(receiver));
  // 70 events against 64 held: the hello and one resync, then the changes 6 to 69. The frame does
  // not say how many events were missed.
  ASSERT_EQ(socket_.sent.size(), 2u + 64u);
  EXPECT_EQ(socket_.sent[1], R"({"resync":true,"scope":"*"})");
  EXPECT_EQ(socket_.sent[2], change_frame(event(6)));
  EXPECT_EQ(socket_.sent.back(), change_frame(event(69)));
  // Ends the loop, so that no coroutine is still suspended on the socket when the fixture is
  // destroyed.
  socket_.client_says(WebSocket::Incoming::Ended);
  settle();
}

TEST_F(EventsSocketTest, EndsWithTheChannelOrAFailedSend) {
  start(channel_.subscribe());
  channel_.close();
  settle();
  EXPECT_TRUE(ended_);

  EventChannel second;
  ScriptedSocket failing(io_);
  failing.sends_fail_after = 2;  // the hello and one change get through
  bool done = false;
  asio::co_spawn(io_, events_socket(failing, second.subscribe()), [&](std::exception_ptr) { done = true; });
  settle();
  // The hello and event 0 succeed and event 1 fails. The failed attempt is recorded too, which
  // makes three entries; events 2 to 4 must not be tried.
  for (int n = 0; n < 5; ++n) second.send(event(n));
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(failing.sent.size(), 3u);
}

// Calls the route handler directly, without a server. A granted upgrade shows only as the
// `upgrade` member of the response, so a refusal is checked for its absence.
class EventsRouteTest : public ::testing::Test {
 protected:
  EventsRouteTest()
      : state_(ApiState::make(nullptr, std::make_shared<SharedToken>(kToken), 37921, store::BindScope::Loopback)) {}

  // Carries every header the upgrade needs, so a test that starts from it is refused only for what
  // it changes or leaves out. "upgrade" is the second entry of the Connection list, so the handler
  // has to search the list.
  static Request upgrade_request(std::string target) {
    Request request = make_request("GET", std::move(target));
    request.headers.add("Connection", "keep-alive, Upgrade");
    request.headers.add("Upgrade", "websocket");
    request.headers.add("Sec-WebSocket-Version", "13");
    request.headers.add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    return request;
  }

  Response call(Request request) { return api_test::run_sync(get_events(state_, request)); }

  ApiState state_;
};

TEST_F(EventsRouteTest, TheQueryTokenDecides) {
  // The token counts wherever it stands in the query, here after an unrelated parameter.
  Response accepted = call(upgrade_request(std::string("/api/events?x=1&token=") + kToken));
  EXPECT_TRUE(accepted.upgrade);

  // Missing, empty, wrong, and the right token with one character added: a matching prefix is not
  // enough, and the four refusals read the same.
  for (std::string target : std::vector<std::string>{"/api/events", "/api/events?token=", "/api/events?token=wrong",
                                                     std::string("/api/events?token=") + kToken + "x"}) {
    Response refused = call(upgrade_request(target));
    EXPECT_EQ(refused.status, 401u) << target;
    EXPECT_EQ(refused.body, R"({"error":"invalid or missing bearer token"})");
    EXPECT_FALSE(refused.upgrade);
  }
  // This route takes the token from the query alone, so a correct bearer header does not help.
  Request header_only = upgrade_request("/api/events");
  header_only.headers.add("Authorization", std::string("Bearer ") + kToken);
  EXPECT_EQ(call(std::move(header_only)).status, 401u);
}

TEST_F(EventsRouteTest, AQueryThatIsNotTextIsRefusedFirst) {
  const std::string good_token = std::string("token=") + kToken;
  // The bad bytes stand in the token, in another value (%E2%82 is a three-byte sequence cut short)
  // and, unescaped, in a key. The last two carry the good token, so the refusal does not depend on
  // it.
  for (const std::string& target :
       std::vector<std::string>{"/api/events?token=%FF", "/api/events?" + good_token + "&x=%E2%82",
                                "/api/events?" + good_token + "&\xFF=1"}) {
    Response refused = call(upgrade_request(target));
    EXPECT_EQ(refused.status, 400u) << target;
    EXPECT_EQ(refused.body, "Failed to deserialize query string: invalid UTF-8") << target;
    EXPECT_FALSE(refused.upgrade);
    // Before the upgrade is looked at, too.
    EXPECT_EQ(call(make_request("GET", target)).body, "Failed to deserialize query string: invalid UTF-8");
  }
}

TEST_F(EventsRouteTest, NotAnUpgradeIsRefusedBeforeTheToken) {
  // There is no token either, so getting 400 and not 401 shows which check comes first.
  Response plain = call(make_request("GET", "/api/events"));
  EXPECT_EQ(plain.status, 400u);
  EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");

  Request old_version = upgrade_request("/api/events");
  old_version.headers = Headers();
  old_version.headers.add("Connection", "upgrade");
  // The different case must be accepted: the refusal below names the version, so this header has
  // passed.
  old_version.headers.add("Upgrade", "WebSocket");
  old_version.headers.add("Sec-WebSocket-Version", "8");
  EXPECT_EQ(call(std::move(old_version)).body, "`Sec-WebSocket-Version` header did not include '13'");

  // All the upgrade headers are present and the token is missing, so 405 shows that the method is
  // refused before the token is looked at.
  Request head = upgrade_request("/api/events");
  head.method = "HEAD";
  EXPECT_EQ(call(std::move(head)).status, 405u);
}

}  // namespace
}  // namespace api
