// The route table and the request pipeline: CORS, the access range, 405, the fallback, and how
// bodies are read before a handler runs.
#include "api/router.h"

#include <gtest/gtest.h>

#include "api/reply.h"
#include "api/test_helpers.h"

namespace api {
namespace {

using api_test::header_of;
using api_test::make_request;
using api_test::MemoryBody;
using api_test::run_sync;

// Checks the route table on its own, then a whole router run in-process. The answer handlers made
// here reply with a fixed text followed by the path parameters, so a body tells which route ran.
// PipelineTest wires such handlers into a router around a shared access scope; its buffering
// handlers leave a copy of the body in seen_body, which tests inspect once run_sync has returned.
// MemoryBody counts its reads, and a count of zero proves that a request was settled before its
// body was touched.
Handler answer(std::string text) {
  // The text is captured by value, so it outlives the call to answer. A coroutine lambda keeps its
  // captures in the lambda object, not in the coroutine frame, so the Handler must stay alive
  // until the awaitable has finished.
  return [text](Request& request) -> asio::awaitable<Response> {
    Response response = text_reply(200, text);
    for (const std::string& param : request.path_params) response.body += " " + param;
    co_return response;
  };
}

TEST(RouteTableTest, MatchesRawSegmentsExactly) {
  RouteTable table;
  table.add("POST", "/api/run", answer("run"));
  table.add("POST", "/api/run/:id", answer("one"));
  table.add("POST", "/api/run/:id/params/:name", answer("param"));
  table.add("GET", "/api/device", answer("get"));
  table.add("POST", "/api/device", answer("post"));

  // Segments are split at literal slashes only. Decoding before matching would turn a%2Fb into two
  // segments, which /api/run/:id does not take.
  RouteTable::Match m = table.match("POST", "/api/run/a%2Fb");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.params, std::vector<std::string>{"a%2Fb"});  // raw: decoding is the handler's
  m = table.match("POST", "/api/run/x/params/y");
  ASSERT_TRUE(m.route);
  EXPECT_EQ(m.params, (std::vector<std::string>{"x", "y"}));

  // A miss comes in two kinds, told apart by allow: with methods listed the path is known and the
  // answer is 405, while an empty allow means no route has that path and the fallback serves it.
  // On a match allow stays empty.
  struct Case {
    std::string_view method, path;
    bool found;
    std::string_view allow;
  };
  // HEAD is allowed only where GET is registered: /api/device lists GET,HEAD,POST although just
  // GET and POST were added, and /api/run, which has POST alone, lists neither GET nor HEAD.
  const Case cases[] = {
      {"POST", "/api/run", true, ""},
      {"GET", "/api/run", false, "POST"},
      {"DELETE", "/api/device", false, "GET,HEAD,POST"},
      {"HEAD", "/api/device", true, ""},  // served by GET
      {"HEAD", "/api/run", false, "POST"},
      {"POST", "/api/run/", false, ""},  // an empty segment is no id: the fallback
      {"POST", "/api/run/a/", false, ""},
      {"POST", "//api/run", false, ""},
      {"POST", "/API/run", false, ""},
      {"GET", "/", false, ""},
  };
  for (const Case& c : cases) {
    m = table.match(c.method, c.path);
    EXPECT_EQ(m.route != nullptr, c.found) << c.method << " " << c.path;
    EXPECT_EQ(m.allow, c.allow) << c.method << " " << c.path;
  }
}

// gtest builds a new fixture for each test, so a scope changed by one test does not leak into the
// next.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : scope_(std::make_shared<SharedScope>(store::BindScope::Loopback)) {}

  // Offers one route per way of treating a body: not read at all, buffered up to the default
  // limit, buffered up to 10 bytes, and streamed up to 10 bytes. Two handlers capture this, so the
  // router must not outlive the fixture.
  Router make_router() {
    RouteTable table;
    table.add("GET", "/api/thing", answer("thing"), {.mode = BodyOptions::Mode::None});
    table.add("POST", "/api/echo", [this](Request& request) -> asio::awaitable<Response> {
      // Copied, because the request is gone by the time the test looks at it.
      seen_body = request.body;
      co_return text_reply(200, request.body.bytes);
    });
    // An overlong body does not keep the handler from running. It is called with the state
    // TooLarge and still answers 200, so the tests check seen_body and not the status.
    table.add("POST", "/api/small",
              [this](Request& request) -> asio::awaitable<Response> {
                seen_body = request.body;
                co_return text_reply(200, "small");
              },
              {.limit = 10});
    // Replies with the bytes received, a bar and the error text, so one string shows both what got
    // through and how the stream ended. The small buffer forces several reads.
    table.add("POST", "/api/stream",
              [](Request& request) -> asio::awaitable<Response> {
                std::string got, error;
                char buffer[4];
                for (;;) {
                  util::Result<size_t> n = co_await request.body_stream->read_some(buffer);
                  if (!n) {
                    error = n.error();
                    break;
                  }
                  // A read of zero bytes is the end of the body; a failed read is a separate
                  // outcome, handled above.
                  if (*n == 0) break;
                  got.append(buffer, *n);
                }
                co_return text_reply(200, got + "|" + error);
              },
              {.mode = BodyOptions::Mode::Streaming, .limit = 10});
    table.set_fallback(answer("page"));
    return Router(std::move(table), scope_);
  }

  // The temporary router lives until the end of the full expression, and run_sync returns only
  // with the finished response, so the handlers outlast the coroutine that uses them. Each call
  // therefore gets a fresh router, but the same scope_.
  Response send(Request request, MemoryBody& body) { return run_sync(make_router().handle(request, body)); }
  Response send(Request request) {
    MemoryBody body;
    return send(std::move(request), body);
  }

  // Shared with the routers made here, so that set() also reaches one that already exists.
  std::shared_ptr<SharedScope> scope_;
  // Written by the echo and small routes only. It keeps the value of the previous request when
  // neither of them runs.
  BufferedBody seen_body;
};

// The second peer is outside the loopback scope and some paths have no route, yet all get 200:
// OPTIONS is answered ahead of both the range check and the route lookup.
TEST_F(PipelineTest, OptionsIsAnsweredForEveryPathAndPeerWithTheCorsHeaders) {
  for (std::string_view path : {"/api/thing", "/api/echo", "/docs", "/library/x", "/no/route/at/all", "*"}) {
    for (std::string_view peer : {"127.0.0.1", "192.168.1.20"}) {
      Request request = make_request("OPTIONS", std::string(path), std::string(peer));
      request.headers.add("Origin", "knb://app");
      MemoryBody body("ignored");
      Response response = send(std::move(request), body);
      EXPECT_EQ(response.status, 200u) << path << " " << peer;
      EXPECT_EQ(response.body, "");
      EXPECT_EQ(header_of(response, "Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
      EXPECT_EQ(header_of(response, "Access-Control-Allow-Headers"), "authorization,content-type");
      EXPECT_EQ(header_of(response, "Access-Control-Allow-Origin"), "knb://app");
      EXPECT_EQ(header_of(response, "Vary"), "origin, access-control-request-method, access-control-request-headers");
      EXPECT_EQ(body.reads, 0);
    }
  }
}

// The whole origin is compared, port included: localhost:1420 is echoed and localhost:1421 is not.
// An origin that is not allowed still gets its 200, only without the allow header, and it is the
// browser that then withholds the reply from the page. Vary is sent even without an Origin, since
// a cache must not reuse a reply across origins.
TEST_F(PipelineTest, OnlyTheAllowedOriginsAreEchoed) {
  struct Case {
    std::optional<std::string> origin;
    std::string allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1420", "http://127.0.0.1:1420"},
      {"http://localhost:1420", "http://localhost:1420"},
      {"knb://app", "knb://app"},
      {"null", "(none)"},
      {"http://evil.example", "(none)"},
      {"http://localhost:1421", "(none)"},
      {std::nullopt, "(none)"},
  };
  for (const Case& c : cases) {
    Request request = make_request("GET", "/api/thing");
    if (c.origin) request.headers.add("Origin", *c.origin);
    Response response = send(std::move(request));
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(header_of(response, "Access-Control-Allow-Origin"), c.allowed) << c.origin.value_or("none");
    EXPECT_EQ(header_of(response, "Vary"), "origin, access-control-request-method, access-control-request-headers");
  }
}

TEST_F(PipelineTest, OutsideTheRangeEveryPathIsForbiddenUnread) {
  // The delimiter j is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  const std::string forbidden = R"j({"error":"forbidden: outside access range (see Settings → Access range)"})j";
  for (std::string_view peer : {"192.168.1.20", "10.0.0.1", "::ffff:127.0.0.1", "::2", "128.0.0.1"}) {
    for (std::string_view target : {"/api/thing", "/api/echo", "/", "/library/x", "/api/nothing"}) {
      // The echo route takes POST only. Using it makes the zero read count meaningful, since that
      // route would otherwise buffer the body.
      const char* method = target == "/api/echo" ? "POST" : "GET";
      MemoryBody body("{}");
      Request request = make_request(method, std::string(target), std::string(peer));
      // The refusal must carry the CORS headers too, or a page from an allowed origin could not
      // read the error.
      request.headers.add("Origin", "http://localhost:1420");
      Response response = send(std::move(request), body);
      EXPECT_EQ(response.status, 403u) << peer << " " << target;
      EXPECT_EQ(response.body, forbidden);
      EXPECT_EQ(header_of(response, "Access-Control-Allow-Origin"), "http://localhost:1420");
      EXPECT_EQ(body.reads, 0) << "the body of a refused request is not read";
    }
  }
  for (std::string_view peer : {"127.0.0.1", "127.5.6.7", "::1"})
    EXPECT_EQ(send(make_request("GET", "/api/thing", std::string(peer))).status, 200u) << peer;

  for (store::BindScope scope : {store::BindScope::Lan, store::BindScope::Global}) {
    scope_->set(scope);
    EXPECT_EQ(send(make_request("GET", "/api/thing", "192.168.1.20")).status, 200u);
    EXPECT_EQ(send(make_request("GET", "/x", "::ffff:10.1.2.3")).body, "page");
  }
}

TEST_F(PipelineTest, InTheLoopbackScopeTheHostMustNameTheLoopback) {
  auto with_hosts = [](std::string method, std::string target, std::vector<std::string> hosts) {
    Request request = make_request(std::move(method), std::move(target));
    for (std::string& host : hosts) request.headers.add("Host", std::move(host));
    return request;
  };
  // Case does not matter, a numeric port is optional, IPv6 needs its brackets, and the last row
  // sends no Host header at all.
  const std::vector<std::vector<std::string>> served = {
      {"127.0.0.1"}, {"127.0.0.1:37921"}, {"localhost"}, {"LocalHost:80"}, {"[::1]"}, {"[::1]:37921"}, {}};
  for (const auto& hosts : served)
    EXPECT_EQ(send(with_hosts("GET", "/api/thing", hosts)).status, 200u) << (hosts.empty() ? "no Host" : hosts[0]);

  const std::string forbidden = R"j({"error":"forbidden: outside access range (see Settings → Access range)"})j";
  const std::vector<std::vector<std::string>> refused = {{"evil.example"},
                                                         {"evil.example:37921"},
                                                         {"127.0.0.1.evil.example"},
                                                         {"localhost.evil.example"},
                                                         {"127.0.0.2"},
                                                         {"::1"},
                                                         {"[::2]:37921"},
                                                         {"127.0.0.1:port"},
                                                         {""},
                                                         {"127.0.0.1", "evil.example"}};
  for (const auto& hosts : refused) {
    for (std::string_view target : {"/api/thing", "/", "/library/x", "/api/echo"}) {
      const char* method = target == "/api/echo" ? "POST" : "GET";
      MemoryBody body("{}");
      Response response = send(with_hosts(method, std::string(target), hosts), body);
      EXPECT_EQ(response.status, 403u) << hosts.back() << " " << target;
      EXPECT_EQ(response.body, forbidden);
      EXPECT_EQ(body.reads, 0);
    }
  }
  // A preflight reveals nothing and is answered whatever the Host; other scopes take any Host.
  EXPECT_EQ(send(with_hosts("OPTIONS", "/api/thing", {"evil.example"})).status, 200u);
  for (store::BindScope scope : {store::BindScope::Lan, store::BindScope::Global}) {
    scope_->set(scope);
    EXPECT_EQ(send(with_hosts("GET", "/api/thing", {"evil.example"})).status, 200u);
    EXPECT_EQ(send(with_hosts("GET", "/api/thing", {"192.168.1.5:37921"})).status, 200u);
  }
}

// Calls handle directly, because send makes a new router each time and would hide a scope that was
// remembered when the router was built.
TEST_F(PipelineTest, TheScopeIsReadAnewForEveryRequest) {
  Router router = make_router();  // one router serves both requests
  MemoryBody body;
  Request first = make_request("GET", "/api/thing", "192.168.1.20");
  scope_->set(store::BindScope::Lan);
  EXPECT_EQ(run_sync(router.handle(first, body)).status, 200u);
  scope_->set(store::BindScope::Loopback);
  Request second = make_request("GET", "/api/thing", "192.168.1.20");
  EXPECT_EQ(run_sync(router.handle(second, body)).status, 403u);
}

TEST_F(PipelineTest, KnownPathWithAnotherMethodIs405WithAllowAndNoBody) {
  MemoryBody body("x");
  Response response = send(make_request("DELETE", "/api/echo"), body);
  EXPECT_EQ(response.status, 405u);
  EXPECT_EQ(header_of(response, "Allow"), "POST");
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(header_of(response, "Vary"), "origin, access-control-request-method, access-control-request-headers");
  EXPECT_EQ(body.reads, 0);
}

TEST_F(PipelineTest, UnknownPathsGoToTheFallbackWithoutReadingTheBody) {
  MemoryBody body("x");
  // The trailing slash makes this an unknown path, so the fallback answers instead of a 405 or the
  // echo route.
  Response response = send(make_request("POST", "/api/echo/"), body);
  EXPECT_EQ(response.body, "page");
  EXPECT_EQ(body.reads, 0);
}

TEST_F(PipelineTest, BuffersTheBodyUpToTheRoutesLimit) {
  MemoryBody whole("0123456789");  // exactly the limit
  send(make_request("POST", "/api/small"), whole);
  EXPECT_EQ(seen_body.state, BufferedBody::State::Complete);
  EXPECT_EQ(seen_body.bytes, "0123456789");

  MemoryBody sent_longer("0123456789a");  // no declared length: found while reading
  send(make_request("POST", "/api/small"), sent_longer);
  EXPECT_EQ(seen_body.state, BufferedBody::State::TooLarge);
  EXPECT_EQ(seen_body.error, "length limit exceeded");

  // The second argument is the declared length. With no actual bytes behind it, only the
  // declaration of 11 against the limit of 10 can cause the refusal.
  MemoryBody declared_longer("", 11);
  send(make_request("POST", "/api/small"), declared_longer);
  EXPECT_EQ(seen_body.state, BufferedBody::State::TooLarge);
  EXPECT_EQ(declared_longer.reads, 0) << "a declared length over the limit is refused unread";

  // The echo route sets no limit of its own, so the default applies: a body of exactly that size
  // comes back whole, and one byte more, sent without a declared length, is found while reading.
  std::string two_mib(kDefaultBodyLimit, 'x');
  MemoryBody big(two_mib, two_mib.size(), 65536);
  EXPECT_EQ(send(make_request("POST", "/api/echo"), big).body.size(), kDefaultBodyLimit);
  MemoryBody bigger(two_mib + "x", std::nullopt, 65536);
  send(make_request("POST", "/api/echo"), bigger);
  EXPECT_EQ(seen_body.state, BufferedBody::State::TooLarge);
}

TEST_F(PipelineTest, StreamingRoutesReadTheirBodyThemselvesWithinTheLimit) {
  MemoryBody fits("0123456789", std::nullopt, 3);
  EXPECT_EQ(send(make_request("POST", "/api/stream"), fits).body, "0123456789|");
  // In reads of 3 the limit falls inside the fourth, "9ab". The handler still gets the "9", so it
  // sees exactly 10 bytes before the error.
  MemoryBody longer("0123456789abc", std::nullopt, 3);
  EXPECT_EQ(send(make_request("POST", "/api/stream"), longer).body, "0123456789|length limit exceeded");
  // Unlike a buffered route, a streaming one does not refuse a declared length of 11 in advance:
  // the first 10 bytes are delivered and then the read fails.
  MemoryBody declared("0123456789a", 11, 3);
  EXPECT_EQ(send(make_request("POST", "/api/stream"), declared).body, "0123456789|length limit exceeded");
}

}  // namespace
}  // namespace api
