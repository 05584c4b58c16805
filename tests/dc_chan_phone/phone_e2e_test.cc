// The controller end to end on 127.0.0.1: the fake hub, the real hub client and signalling socket,
// real peer connections, and a test phone that pairs, offers and talks over its data channels.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "dc/src/chan/chan.h"
#include "dc_chan/fakes.h"
#include "fake_hub/fake_hub.h"
#include "test_phone/test_phone.h"
#include "util/base64.h"
#include "util/fs.h"

namespace dc::chan::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A desktop paired with one test phone through the fake hub; the phone has offered.
class PhoneE2eTest : public ::testing::Test {
 protected:
  // Pairs for real before each test. When it returns, the phone has only created its offer; the
  // handshake itself happens in the turns a test makes, usually inside greeted().
  void SetUp() override {
    ::setenv("KNB_ICE_BIND", "127.0.0.1", 1);  // every candidate stays on the loopback interface
    ::setenv("KNB_ICE_LOG", "none", 1);
    // mkdtemp() writes the chosen name over the X's, so it needs a string of its own to change.
    std::string pattern = (std::filesystem::temp_directory_path() / "knb-phone-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    util::Result<std::unique_ptr<Chan>> made = Chan::create({.hub = hub_.url(),
                                                             .name = "desktop e2e",
                                                             .identity_path = dir_ / "channel.json",
                                                             .uploads_dir = dir_ / "uploads",
                                                             .auto_approve = true},
                                                            backend_, live_chan_deps());
    ASSERT_TRUE(made.ok()) << made.error();
    chan_ = std::move(*made);

    // The key comes first: it opens the window in which auto_approve may accept the request made
    // with it.
    util::Result<std::string> key = run_on(io_, chan_->new_pairing_key());
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_TRUE(hub_.request_pairing(*key, "Test phone").has_value());
    // phone_ is still null here, so these turns only tick the controller until the approval has
    // added a record.
    ASSERT_TRUE(turn_until([&] { return !chan_->phones.empty(); }));
    // The phone must sign in to the hub under the id it was given at pairing, since the controller
    // takes offers from known ids only.
    dev_id_ = chan_->phones.begin()->first;
    phone_ = std::make_unique<TestPhone>(io_, hub_.url(), dev_id_);
    ASSERT_TRUE(phone_->start().ok());
  }
  // Phone and controller go while io_ and the hub still exist, and the directory last, as the
  // controller's identity and uploads are in it.
  void TearDown() override {
    phone_.reset();
    chan_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Controller ticks and phone pumps, 5 ms apart, until `done`; false after `limit`.
  bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The limit is real time, since sockets and peer connections do not follow a fake clock.
    // `done` is asked after each turn, so at least one turn is made even if it already holds.
    while (std::chrono::steady_clock::now() < end) {
      run_on(io_, chan_->tick());
      // On the same executor, right after the tick, so a frame and its answer may need several
      // turns.
      if (phone_) phone_->pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The next message on the phone's main channel (or bulk), waiting up to 10 s.
  std::optional<util::Json> next(std::deque<util::Json>& queue) {
    if (!turn_until([&] { return !queue.empty(); })) return std::nullopt;
    util::Json message = std::move(queue.front());
    queue.pop_front();
    return message;
  }
  std::optional<util::Json> next_main() { return next(phone_->main_messages); }

  // The phone is greeted; returns the greeting.
  util::Json greeted() {
    // The greeting comes on the main channel and may arrive before the bulk channel is open.
    // Waiting for both lets a test use send_bulk() straight away.
    std::optional<util::Json> base = next_main();
    EXPECT_TRUE(base.has_value());
    turn_until([&] { return phone_->bulk_open(); });
    // A greeting that never came becomes JSON null, which fails the caller's comparison.
    return base.value_or(nullptr);
  }

  FakeHub hub_;
  // Declared before chan_ and phone_ and so destroyed after them; the phone keeps a reference to
  // it.
  boost::asio::io_context io_;
  std::filesystem::path dir_;
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::unique_ptr<Chan> chan_;
  std::string dev_id_;
  std::unique_ptr<TestPhone> phone_;
};

// The event is pushed before the phone has connected. It raises the revision to 1, which the
// greeting reports, and is then delivered after the greeting instead of being lost.
TEST_F(PhoneE2eTest, PairsAndGreetsWithTheBaseMessageFirst) {
  chan_->push_event("buttons", "x");
  util::Json base = greeted();
  EXPECT_EQ(base, (util::Json{{"t", "base"}, {"rev", 1}}));
  EXPECT_EQ(next_main(), (util::Json{{"t", "ev"}, {"rev", 1}, {"scope", "buttons"}, {"path", "x"}}));
  EXPECT_THAT(backend_->names(), Contains("paired"));
  EXPECT_THAT(backend_->names(), Contains("phone_ready"));
  EXPECT_TRUE(chan_->phones[dev_id_].ready);
}

TEST_F(PhoneE2eTest, HelloPingAndRemoteCalls) {
  greeted();
  phone_->send_main({{"t", "hello"}, {"name", "Renamed"}});
  // The ack carries the name given at pairing, although the hello brings a new one. The new name
  // is stored on the record, as the last check shows.
  EXPECT_EQ(next_main(), (util::Json{{"t", "hello-ack"}, {"desk", chan_->ident.name}, {"device_name", "Test phone"}}));
  phone_->send_main({{"t", "ping"}});
  EXPECT_EQ(next_main(), (util::Json{{"t", "pong"}}));
  backend_->answer = [](const std::string& method, const util::Json& params) -> util::Result<util::Json> {
    return util::Json{{"method", method}, {"echo", params}};
  };
  phone_->send_main({{"t", "rpc"}, {"id", 41}, {"method", "list"}, {"params", {{"folder", ""}}}});
  std::optional<util::Json> reply = next_main();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], 41);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["result"]["method"], "list");
  // The backend's answer has no "rev"; the controller adds it to the result object. It is 0
  // because no event was pushed.
  EXPECT_EQ((*reply)["result"]["rev"], 0);
  EXPECT_EQ(chan_->phones[dev_id_].name, "Renamed");
}

TEST_F(PhoneE2eTest, AReplyTooLargeForTheChannelGetsTheErrorAndTheChannelSurvives) {
  greeted();
  backend_->answer = [](const std::string& method, const util::Json&) -> util::Result<util::Json> {
    // The reply around the string, {"id":5,"ok":true,"result":"","t":"rpc-res"}, is 44 bytes, so
    // the whole message comes to exactly 300000, the size named in the error. The limit is 262144.
    if (method == "big") return util::Json(std::string(300000 - 44, 'x'));
    return util::Json("fine");
  };
  phone_->send_main({{"t", "rpc"}, {"id", 5}, {"method", "big"}});
  EXPECT_EQ(next_main(),
            (util::Json{{"t", "rpc-res"},
                        {"id", 5},
                        {"ok", false},
                        {"error", "response too large for the data channel (300000 bytes, limit 262144)"}}));
  // A second call on the same channel shows that the refused reply did not close it.
  phone_->send_main({{"t", "rpc"}, {"id", 6}, {"method", "small"}});
  std::optional<util::Json> after = next_main();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["result"], "fine");
}

// Each "wa" reply gives the offset at which the next chunk starts: 150000 after the first chunk,
// 150004 after the four bytes of "tail". The size in "end" is that same total.
TEST_F(PhoneE2eTest, BulkUploadThenABlobReferenceInACall) {
  greeted();
  // In base64 this chunk is 200000 characters, which still fits in one message of at most 262144
  // bytes.
  const std::string first(150000, 'a'), second = "tail";
  phone_->send_bulk({{"t", "w"}, {"id", "photo-1"}, {"off", 0}, {"b64", util::base64_encode(first)}});
  EXPECT_EQ(next(phone_->bulk_messages), (util::Json{{"t", "wa"}, {"id", "photo-1"}, {"off", 150000}}));
  phone_->send_bulk({{"t", "w"}, {"id", "photo-1"}, {"off", 150000}, {"b64", util::base64_encode(second)}});
  EXPECT_EQ(next(phone_->bulk_messages), (util::Json{{"t", "wa"}, {"id", "photo-1"}, {"off", 150004}}));
  phone_->send_bulk({{"t", "end"}, {"id", "photo-1"}, {"size", 150004}, {"ext", "jpg"}});
  // The reported path has no extension, while the bytes are read back from photo-1.jpg.
  const std::string path = (dir_ / "uploads" / "photo-1").string();
  EXPECT_EQ(next(phone_->bulk_messages), (util::Json{{"t", "end-a"}, {"id", "photo-1"}, {"path", path}}));
  EXPECT_EQ(*util::read_file(dir_ / "uploads" / "photo-1.jpg"), first + second);

  // The reference sits one level down, in the call's inner "params". The backend must see the path
  // there and not the "@blob:" text.
  phone_->send_main(
      {{"t", "rpc"}, {"id", 1}, {"method", "run"}, {"params", {{"id", "b"}, {"params", {{"f", "@blob:photo-1"}}}}}});
  ASSERT_TRUE(next_main().has_value());
  ASSERT_EQ(backend_->rpcs.size(), 1u);
  EXPECT_EQ(backend_->rpcs[0].data["params"]["f"], path);
}

// The phone only closes its connection. The desk has to notice, ask for a restart through the hub,
// and greet again on the new channels once the phone has offered. The first greeting was already
// taken off the queue, so the second greeted() returns the new one.
TEST_F(PhoneE2eTest, AClosedConnectionIsRestartedAtTheDesksRequest) {
  greeted();
  phone_->close_connection();
  ASSERT_TRUE(turn_until([&] { return phone_->restarts_answered > 0; }));
  util::Json base = greeted();
  EXPECT_EQ(base["t"], "base");
  EXPECT_THAT(backend_->names(), Contains("phone_restarting"));
  EXPECT_TRUE(turn_until([&] { return chan_->phones[dev_id_].ready && !chan_->phones[dev_id_].restarting; }));
}

TEST_F(PhoneE2eTest, TheSessionOutlivesAHubReconnect) {
  greeted();
  hub_.drop_desk_connections();
  // Waits until the controller has noticed the loss; before that, `connected` still describes the
  // old link and the next wait could end too early.
  ASSERT_TRUE(turn_until([&] { return chan_->ws->closed; }));
  // The next attempt waits 3 s from the previous one.
  ASSERT_TRUE(turn_until([&] { return chan_->connected && hub_.desk_connections() == 1; }, std::chrono::seconds(8)));
  chan_->push_event("buttons", "after");
  // The event is the very next message, with no new greeting before it, so the data channels
  // stayed up while the hub link was replaced.
  std::optional<util::Json> event = next_main();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["path"], "after");
}

// The notice takes two routes: over the data channel, and as a hub frame that also reaches a phone
// without an open channel.
TEST_F(PhoneE2eTest, GoingAwayReachesThePhoneByChannelAndThroughTheHub) {
  greeted();
  EXPECT_EQ(run_on(io_, chan_->announce_going_away("quit")), 1u);
  std::optional<util::Json> message = next_main();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ((*message)["t"], "desk_going_away");
  EXPECT_EQ((*message)["reason"], "quit");
  // The controller's ticks do nothing after the announcement; the turns here serve the phone,
  // whose pump() collects the relayed frame.
  EXPECT_TRUE(turn_until([&] {
    for (const util::Json& frame : phone_->hub_frames) {
      if (frame.value("type", "") == "desk_going_away") return true;
    }
    return false;
  }));
  // The controller gives up its hub link once the notice is out.
  EXPECT_EQ(chan_->ws, nullptr);
}

}  // namespace
}  // namespace dc::chan::testing
