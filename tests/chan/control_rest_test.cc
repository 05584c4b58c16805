// The control REST served on 127.0.0.1 in this process, with a stand-in for the channel loop
// that answers (or drops) the commands from a thread of its own.
#include "chan/control_rest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/http_client.h"
#include "support/running_program.h"
#include "util/json.h"

namespace chan {
namespace {

using namespace std::chrono_literals;
using test_support::Fields;
using test_support::HttpReply;

constexpr const char* kToken = "control-token-0123456789";

// Answers the commands as scripted, or drops them unanswered.
class StandInLoop {
 public:
  explicit StandInLoop(std::shared_ptr<CmdQueue> queue) : queue_(std::move(queue)) {
    thread_ = std::thread([this] { run(); });
  }
  ~StandInLoop() {
    stop_ = true;
    thread_.join();
  }

  std::atomic<bool> drop = false;
  std::string devices = R"([{"dev_id":"d1","name":"Pixel","paired_at":null}])";
  util::Result<std::string> key = std::string("KEY-7");
  std::optional<std::string> unpair_error;
  std::string hub_state = "connecting";

  int commands() const { return commands_; }
  std::vector<std::string> unpaired() {
    std::lock_guard lock(mutex_);
    return unpaired_;
  }

 private:
  void run() {
    while (!stop_) {
      std::optional<Cmd> cmd = queue_->try_receive();
      if (!cmd) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ++commands_;
      if (drop) continue;
      if (auto* c = std::get_if<Cmd::Devices>(&cmd->what)) c->reply.send(devices);
      if (auto* c = std::get_if<Cmd::PairingKey>(&cmd->what)) c->reply.send(key);
      if (auto* c = std::get_if<Cmd::HubState>(&cmd->what)) c->reply.send(hub_state);
      if (auto* c = std::get_if<Cmd::Unpair>(&cmd->what)) {
        {
          std::lock_guard lock(mutex_);
          unpaired_.push_back(c->dev_id);
        }
        if (c->dev_id.empty())
          c->reply.send(util::Error{"dev_id required"});
        else
          c->reply.send(unpair_error ? util::Status(util::Error{*unpair_error}) : util::Status());
      }
    }
  }

  std::shared_ptr<CmdQueue> queue_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> commands_ = 0;
  std::mutex mutex_;
  std::vector<std::string> unpaired_;
  std::thread thread_;
};

class ControlRestTest : public ::testing::Test {
 protected:
  ControlRestTest() : port_(test_support::free_port()), loop_(queue_) {
    spawn_channel_rest(queue_, token_, port_);
    EXPECT_TRUE(test_support::eventually(
        [&] {
          try {
            test_support::HttpConnection probe(port_);
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        10s));
  }

  HttpReply call(const std::string& method, const std::string& target, Fields fields = {},
                 std::optional<std::string> body = std::nullopt, std::optional<std::string> type = std::nullopt) {
    return test_support::http_request(port_, method, target, fields, std::move(body), std::move(type));
  }
  HttpReply authorized(const std::string& method, const std::string& target,
                       std::optional<std::string> body = std::nullopt,
                       std::optional<std::string> type = std::string("application/json")) {
    return call(method, target, {{"Authorization", std::string("Bearer ") + kToken}}, std::move(body), std::move(type));
  }
  static util::Json json(const HttpReply& reply) { return util::Json::parse(reply.body); }

  uint16_t port_;
  std::shared_ptr<CmdQueue> queue_ = std::make_shared<CmdQueue>();
  std::shared_ptr<api::SharedToken> token_ = std::make_shared<api::SharedToken>(kToken);
  StandInLoop loop_;
};

TEST_F(ControlRestTest, RoutesAnswerFromTheLoop) {
  HttpReply devices = authorized("GET", "/api/channel/devices");
  EXPECT_EQ(devices.status, 200u);
  EXPECT_EQ(devices.header("Content-Type"), "application/json");
  EXPECT_EQ(devices.body, R"([{"dev_id":"d1","name":"Pixel","paired_at":null}])");

  EXPECT_EQ(authorized("POST", "/api/channel/pairing-key").body, R"({"key":"KEY-7"})");
  EXPECT_EQ(authorized("GET", "/api/channel/hub-state").body, R"({"connected":false,"state":"connecting"})");
  loop_.hub_state = "connected";
  EXPECT_EQ(authorized("GET", "/api/channel/hub-state").body, R"({"connected":true,"state":"connected"})");

  HttpReply unpaired = authorized("POST", "/api/channel/unpair", R"({"dev_id":"d1","extra":1})");
  EXPECT_EQ(unpaired.status, 200u);
  EXPECT_EQ(unpaired.body, R"({"ok":true})");
  for (const char* body : {"{}", R"({"dev_id":5})", "[\"d1\"]", "\"d1\""}) {
    HttpReply refused = authorized("POST", "/api/channel/unpair", body);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(refused.body, R"({"error":"dev_id required","ok":false})") << body;
  }
  EXPECT_EQ(loop_.unpaired(), (std::vector<std::string>{"d1", "", "", "", ""}));

  loop_.key = util::Error{"Pairing isn't available on this network — IO error: refused"};
  loop_.unpair_error = "unknown device";
  HttpReply no_key = authorized("POST", "/api/channel/pairing-key");
  EXPECT_EQ(no_key.status, 503u);
  EXPECT_EQ(json(no_key),
            (util::Json{{"error", "Pairing isn't available on this network — IO error: refused"}, {"ok", false}}));
  HttpReply not_unpaired = authorized("POST", "/api/channel/unpair", R"({"dev_id":"d2"})");
  EXPECT_EQ(not_unpaired.status, 400u);
  EXPECT_EQ(not_unpaired.body, R"({"error":"unknown device","ok":false})");
}

TEST_F(ControlRestTest, EveryRouteTakesTheTokenAndTheRefusalCarriesCors) {
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/channel/devices"},       {"POST", "/api/channel/pairing-key"}, {"POST", "/api/channel/unpair"},
      {"GET", "/api/channel/hub-state"},     {"GET", "/api/channel/qr.svg"},       {"GET", "/api/channel/qr.svg?key="},
      {"GET", "/api/channel/qr.svg?other=x"}};
  const Fields credentials[] = {{},
                                {{"Authorization", "Bearer wrong-token-0123456789"}},
                                {{"Authorization", std::string("bearer ") + kToken}},
                                {{"Authorization", kToken}}};
  for (const auto& [method, target] : routes) {
    for (const Fields& fields : credentials) {
      HttpReply reply = call(method, target, fields, R"({"dev_id":"d1"})", "application/json");
      EXPECT_EQ(reply.status, 401u) << method << " " << target;
      EXPECT_EQ(reply.body, R"({"error":"invalid or missing bearer token"})");
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    }
  }
  EXPECT_EQ(loop_.commands(), 0);
}

TEST_F(ControlRestTest, TheQrCodeOfAGivenKeyIsOpenAndAsksNothing) {
  HttpReply open = call("GET", "/api/channel/qr.svg?x=1&key=KNB-ABCD");
  EXPECT_EQ(open.status, 200u);
  EXPECT_EQ(open.header("content-type"), "image/svg+xml");
  EXPECT_EQ(open.header("Access-Control-Allow-Origin"), "*");
  EXPECT_THAT(open.body, ::testing::HasSubstr("<svg"));
  EXPECT_EQ(loop_.commands(), 0);

  // Without a key, a new one is asked for (with the token).
  HttpReply fresh = authorized("GET", "/api/channel/qr.svg");
  EXPECT_EQ(fresh.status, 200u);
  EXPECT_EQ(fresh.header("content-type"), "image/svg+xml");
  EXPECT_EQ(loop_.commands(), 1);

  HttpReply too_long = call("GET", "/api/channel/qr.svg?key=" + std::string(2400, 'x'));
  EXPECT_EQ(too_long.status, 200u);
  EXPECT_EQ(too_long.body, "qr error");
  EXPECT_EQ(too_long.header("content-type"), "(none)");
}

TEST_F(ControlRestTest, AnEmptyTokenRefusesEverythingUntilATokenIsSet) {
  token_->set("");
  EXPECT_EQ(call("GET", "/api/channel/hub-state", {{"Authorization", "Bearer "}}).status, 401u);
  EXPECT_EQ(call("GET", "/api/channel/hub-state", {{"Authorization", "Bearer"}}).status, 401u);
  EXPECT_EQ(call("GET", "/api/channel/qr.svg", {{"Authorization", "Bearer "}}).status, 401u);
  EXPECT_EQ(call("GET", "/api/channel/qr.svg?key=K-1").status, 401u);
  token_->set("rotated-token-0123456789");  // read on every request
  EXPECT_EQ(call("GET", "/api/channel/hub-state", {{"Authorization", "Bearer rotated-token-0123456789"}}).status, 200u);
  EXPECT_EQ(authorized("GET", "/api/channel/hub-state").status, 401u);
}

TEST_F(ControlRestTest, PreflightsOtherPathsAndOtherMethods) {
  for (const char* path : {"/api/channel/qr.svg", "/api/channel/devices", "/api/channel/pairing-key",
                           "/api/channel/unpair", "/api/channel/hub-state"}) {
    HttpReply preflight = call("OPTIONS", path, {{"Origin", "http://example.test"}});
    EXPECT_EQ(preflight.status, 200u) << path;
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type,authorization");
  }
  EXPECT_EQ(call("OPTIONS", "/api/channel/other").status, 404u);

  HttpReply wrong_method = authorized("GET", "/api/channel/pairing-key");
  EXPECT_EQ(wrong_method.status, 405u);
  EXPECT_EQ(wrong_method.body, "");
  EXPECT_EQ(authorized("POST", "/api/channel/devices").status, 405u);
  for (const char* target : {"/", "/api/channel", "/api/channel/devices/", "/api/buttons"}) {
    HttpReply missing = authorized("GET", target);
    EXPECT_EQ(missing.status, 404u) << target;
    EXPECT_EQ(missing.body, "");
  }
  EXPECT_EQ(loop_.commands(), 0);
}

TEST_F(ControlRestTest, UnpairBodiesMustBeJsonAndSmall) {
  HttpReply not_json = authorized("POST", "/api/channel/unpair", R"({"dev_id":"d1"})", "text/plain");
  EXPECT_EQ(not_json.status, 415u);
  EXPECT_EQ(not_json.body, "Expected request with `Content-Type: application/json`");
  HttpReply broken = authorized("POST", "/api/channel/unpair", R"({"dev_id":)");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_THAT(broken.body, ::testing::StartsWith("Failed to parse the request body as JSON: "));
  HttpReply large =
      authorized("POST", "/api/channel/unpair", R"({"dev_id":")" + std::string(kControlBodyLimit, 'd') + "\"}");
  EXPECT_EQ(large.status, 413u);
  EXPECT_EQ(loop_.commands(), 0);
}

TEST_F(ControlRestTest, FallbacksWhenTheLoopDropsRequests) {
  loop_.drop = true;
  EXPECT_EQ(authorized("GET", "/api/channel/devices").body, "[]");
  EXPECT_EQ(authorized("GET", "/api/channel/hub-state").body, R"({"connected":false,"state":"down"})");
  HttpReply key = authorized("POST", "/api/channel/pairing-key");
  EXPECT_EQ(key.status, 503u);
  EXPECT_EQ(key.body, R"({"error":"no reply","ok":false})");
  HttpReply unpair = authorized("POST", "/api/channel/unpair", R"({"dev_id":"d1"})");
  EXPECT_EQ(unpair.status, 400u);
  EXPECT_EQ(unpair.body, R"({"error":"no reply","ok":false})");
  HttpReply qr = authorized("GET", "/api/channel/qr.svg");  // the code of the empty text
  EXPECT_EQ(qr.status, 200u);
  EXPECT_THAT(qr.body, ::testing::HasSubstr("width=\"261\""));
}

TEST_F(ControlRestTest, FallbacksWhenTheLoopIsGoneAndNotJsonDevices) {
  loop_.devices = "not json";
  EXPECT_EQ(authorized("GET", "/api/channel/devices").body, "[]");
  queue_->close();
  EXPECT_EQ(authorized("GET", "/api/channel/hub-state").body, R"({"connected":false,"state":"down"})");
  EXPECT_EQ(authorized("POST", "/api/channel/pairing-key").status, 503u);
}

TEST_F(ControlRestTest, ListensOnIpv4LoopbackOnly) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.2"), port_}, ec);
  EXPECT_TRUE(ec);
}

TEST(ControlRestBindTest, ATakenPortIsReportedAfterTheStartLine) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = taken.local_endpoint().port();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  spawn_channel_rest(std::make_shared<CmdQueue>(), std::make_shared<api::SharedToken>(kToken), port);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[chan] control REST on http://127.0.0.1:" + std::to_string(port) + "/api/channel/*\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "chan rest bind: Address already in use (os error 98)\n");
}

}  // namespace
}  // namespace chan
