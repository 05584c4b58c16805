// Two ends of this stack in one process over 127.0.0.1: a test phone that offers and opens the
// channels, and the desktop's dc::Peer that answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "lib/peer.h"
#include "testpeer/test_peer.h"
#include "turn_server.h"

namespace dc {
namespace {

using namespace std::chrono_literals;
using testing::EventWaiter;
using testing::TestPeer;
using testing::TestPeerOptions;

// Equal size and seed give equal bytes, so a test rebuilds the expected message instead of keeping
// it. The multiplication sets neighbouring seeds far apart, and the byte comes from bits 16 to 23
// because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// One side as the test sees it: its channels by label, its messages and states.
struct Side {
  std::map<std::string, int32_t> channels;  // label -> id, once open
  std::map<int32_t, std::string> labels;
  // In order of arrival, each with the receiving side's own channel id.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> messages;
  std::vector<int32_t> closed;
  std::vector<int32_t> states;
  // Searches the whole history, so a state that was passed through still counts after the
  // connection has moved on.
  bool has_state(int32_t state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

class GlueTest : public ::testing::Test {
 protected:
  // Runs before the first pair exists, because the log level keeps its first value for the whole
  // process.
  static void SetUpTestSuite() { setenv("KNB_ICE_LOG", "warn", 1); }

  // Each test starts its own pair, with options of its own where it needs them.
  void start(TestPeerOptions phone_options = {}, Config desk_config = {}) {
    // Lets a test call start() a second time. This drops the old pair but not what was recorded in
    // the two sides; a test that starts again clears those itself.
    TearDown();
    auto phone = TestPeer::create(phone_options);
    ASSERT_TRUE(phone) << phone.error();
    phone_ = std::move(*phone);
    if (!desk_config.bind_address) desk_config.bind_address = "127.0.0.1";
    auto desk = Peer::create(desk_config);
    ASSERT_TRUE(desk) << desk.error();
    desk_ = std::move(*desk);
    // Held by the fixture, apart from the waiter, so that a test can drop the desktop's receiver
    // while the peer lives on.
    desk_events_ = std::make_unique<EventReceiver>(desk_->events());
    // Both waiters share one wakeup, since a single thread pumps both sides.
    auto wakeup = std::make_shared<testing::Wakeup>();
    phone_waiter_ = std::make_unique<EventWaiter>(phone_->events(), wakeup);
    desk_waiter_ = std::make_unique<EventWaiter>(*desk_events_, wakeup);
    // The sinks belong to the peers just made and are therefore renewed on each start. A test that
    // wants to see or alter a description replaces the sink's `description` after start() and
    // before connect().
    to_phone_ = testing::sink_of(*phone_);
    to_desk_ = testing::sink_of(*desk_);
  }

  void TearDown() override {
    // The waiters go before the peers whose events they read. Resetting an empty pointer does
    // nothing, so this also works before the first start and after a test has dropped a waiter
    // itself.
    phone_waiter_.reset();
    desk_waiter_.reset();
    phone_.reset();
    desk_.reset();
  }

  // Pumps both sides until `done` or the time limit.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // `which` follows the order of the arguments: 0 is the phone, 1 the desktop. Events are
    // recorded only while this runs, so a test must pump before it looks at a side.
    return testing::relay(
        *phone_waiter_, to_phone_, *desk_waiter_, to_desk_,
        [this](int which, const Event& event) { record(which == 0 ? phone_side_ : desk_side_, which, event); }, done,
        limit);
  }

  void record(Side& side, int which, const Event& event) {
    if (auto* open = std::get_if<event::Open>(&event)) {
      // The desktop learns the label from the channel itself. The phone opened the channel, so its
      // label comes from the map that connect() filled.
      std::string label = which == 1 ? Peer::dc_label(open->channel) : phone_labels_[open->channel];
      side.channels[label] = open->channel;
      side.labels[open->channel] = label;
    } else if (auto* message = std::get_if<event::Message>(&event)) {
      side.messages.emplace_back(message->channel, message->bytes);
    } else if (auto* closed = std::get_if<event::Closed>(&event)) {
      side.closed.push_back(closed->channel);
    } else if (auto* state = std::get_if<event::StateChange>(&event)) {
      side.states.push_back(state->state);
    }
  }

  // Offers with "main" and "bulk" and waits until both are open on both sides.
  void connect(std::vector<std::string> labels = {"main", "bulk"}) {
    // Filled before the offer goes out, so that record() can name each channel when its Open event
    // comes.
    for (const auto& label : labels) phone_labels_[phone_->open_channel(label)] = label;
    ASSERT_TRUE(phone_->create_offer());
    ASSERT_TRUE(run_until([&] {
      // Channels are counted by label, so the labels must still differ as the desktop reads them;
      // two that read alike would share one entry and the wait would run out.
      return phone_side_.channels.size() == labels.size() && desk_side_.channels.size() == labels.size();
    })) << "channels did not open";
  }

  // Sends `bytes` on one side's channel and checks the other side receives them whole.
  void expect_crossing(Side& from, Side& to, const std::string& label, const std::vector<uint8_t>& bytes) {
    // The new message is expected at index `before`, which holds only when nothing else is still
    // on its way to that side.
    size_t before = to.messages.size();
    ASSERT_EQ(send_message(from.channels[label], bytes), 0);
    ASSERT_TRUE(wait_messages(to, before + 1)) << "message of " << bytes.size() << " bytes did not arrive";
    EXPECT_EQ(to.messages[before].first, to.channels[label]);
    // Compared as one bool, so a failure prints the size and not the bytes.
    EXPECT_TRUE(to.messages[before].second == bytes) << "message of " << bytes.size() << " bytes changed";
  }

  // `count` is the total since the side was last cleared, not the number of new messages.
  bool wait_messages(Side& side, size_t count, std::chrono::milliseconds limit = 10s) {
    return run_until([&] { return side.messages.size() >= count; }, limit);
  }

  std::unique_ptr<TestPeer> phone_;
  std::unique_ptr<Peer> desk_;
  std::unique_ptr<EventReceiver> desk_events_;
  std::unique_ptr<EventWaiter> phone_waiter_;
  std::unique_ptr<EventWaiter> desk_waiter_;
  testing::SignallingSink to_phone_;
  testing::SignallingSink to_desk_;
  std::map<int32_t, std::string> phone_labels_;
  Side phone_side_;
  Side desk_side_;
};

TEST_F(GlueTest, OpensBothChannelsAndCarriesWholeMessagesEachWay) {
  start();
  connect();
  EXPECT_TRUE(desk_side_.has_state(kConnecting));
  EXPECT_TRUE(desk_side_.has_state(kConnected));
  // 262144 bytes is the largest message accepted under the default options; one byte more closes
  // the channel in a later test.
  expect_crossing(phone_side_, desk_side_, "bulk", pattern(262144, 1));
  expect_crossing(desk_side_, phone_side_, "bulk", pattern(262144, 2));
  expect_crossing(phone_side_, desk_side_, "main", pattern(1000, 3));
}

TEST_F(GlueTest, BurstsArriveWholeAndInOrder) {
  start();
  connect();
  constexpr int kCount = 30;
  // Queues 30 * 131072 = 3932160 bytes each way before anything is pumped. The phone uses seeds 0
  // to 29 and the desktop 100 to 129, so a message that came back to its own sender would not
  // match.
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(send_message(phone_side_.channels["bulk"], pattern(131072, static_cast<uint8_t>(i))), 0);
    ASSERT_EQ(send_message(desk_side_.channels["bulk"], pattern(131072, static_cast<uint8_t>(100 + i))), 0);
  }
  // Sending returns before the data has left, so part of the burst must still be queued here;
  // after everything has arrived the amount must be back at zero.
  EXPECT_GT(buffered_amount(desk_side_.channels["bulk"]), 0);
  ASSERT_TRUE(run_until([&] { return desk_side_.messages.size() == kCount && phone_side_.messages.size() == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    // The seed equals the index, so this checks the order as well as the content.
    EXPECT_TRUE(desk_side_.messages[i].second == pattern(131072, static_cast<uint8_t>(i))) << i;
    EXPECT_TRUE(phone_side_.messages[i].second == pattern(131072, static_cast<uint8_t>(100 + i))) << i;
  }
  EXPECT_EQ(buffered_amount(desk_side_.channels["bulk"]), 0);
}

TEST_F(GlueTest, EmptyAndTextMessagesArriveWithoutBytes) {
  start();
  connect();
  int32_t main = phone_side_.channels["main"];
  ASSERT_EQ(send_message(main, {}), 0);
  ASSERT_EQ(phone_->send_text(main, "{\"t\":\"hello\"}"), 0);
  ASSERT_EQ(phone_->send_text(main, ""), 0);
  // The channel is ordered, which makes this non-empty message a marker: once it is there, the
  // three before it must be in the list too.
  ASSERT_EQ(send_message(main, pattern(3, 9)), 0);  // the messages before it have all arrived
  ASSERT_TRUE(wait_messages(desk_side_, 4));
  // Text is reported as a message without bytes, even when it had some, so the "hello" text looks
  // the same as the two empty messages.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(desk_side_.messages[i].second.empty()) << i;
  EXPECT_EQ(desk_side_.messages[3].second, pattern(3, 9));
  ASSERT_EQ(send_message(desk_side_.channels["main"], {}), 0);
  ASSERT_TRUE(wait_messages(phone_side_, 1));
  EXPECT_TRUE(phone_side_.messages[0].second.empty());
}

TEST_F(GlueTest, SendsOverTheRemoteMaximumAreRefusedOnBothSides) {
  // Each side's maximum limits what the other may send: the phone's 65536 binds the desktop, and
  // the desktop's 100000 binds the phone. Both limits are inclusive, as the sends of exactly that
  // size show.
  start({.max_message_size = 65536}, {.max_message_size = 100000});
  connect();
  EXPECT_EQ(send_message(desk_side_.channels["bulk"], pattern(65537, 1)), kErrTooLarge);
  EXPECT_EQ(send_message(phone_side_.channels["bulk"], pattern(100001, 1)), kErrTooLarge);
  // Refused sends put nothing on the channel, so the next message to arrive is this one.
  expect_crossing(desk_side_, phone_side_, "bulk", pattern(65536, 2));
  expect_crossing(phone_side_, desk_side_, "bulk", pattern(100000, 3));
  // An id that was never given out is a different error from a message that is too large.
  EXPECT_EQ(send_message(987654, pattern(1, 1)), kErrInvalid);
}

TEST_F(GlueTest, AnIncomingMessageOverOurMaximumClosesItsChannelOnly) {
  // Without this option the phone's own check would refuse the send with kErrTooLarge, and the
  // desktop's handling of an oversized message would never be reached.
  start({.ignore_send_limit = true});
  connect();
  ASSERT_EQ(send_message(phone_side_.channels["bulk"], pattern(262145, 1)), 0);
  ASSERT_TRUE(run_until([&] { return desk_side_.closed.size() == 1 && phone_side_.closed.size() == 1; }));
  EXPECT_EQ(desk_side_.closed[0], desk_side_.channels["bulk"]);
  // The oversized message is dropped whole; no part of it is delivered.
  EXPECT_TRUE(desk_side_.messages.empty());
  // The id of a closed channel is still known, hence kErrState and not kErrInvalid.
  EXPECT_EQ(send_message(desk_side_.channels["bulk"], pattern(10, 1)), kErrState);
  // The other channel still carries a message of the full permitted size.
  expect_crossing(phone_side_, desk_side_, "main", pattern(262144, 2));
}

TEST_F(GlueTest, ClosingAChannelFromEitherSideClosesItOnBoth) {
  start();
  connect();
  ASSERT_EQ(close_channel(phone_side_.channels["bulk"]), 0);
  // The side that asked for the close gets a Closed event as well, so both lists grow by one.
  ASSERT_TRUE(run_until([&] { return desk_side_.closed.size() == 1 && phone_side_.closed.size() == 1; }));
  EXPECT_EQ(desk_side_.closed[0], desk_side_.channels["bulk"]);
  ASSERT_EQ(close_channel(desk_side_.channels["main"]), 0);
  ASSERT_TRUE(run_until([&] { return desk_side_.closed.size() == 2 && phone_side_.closed.size() == 2; }));
  // `closed` keeps the order of events: "bulk" is at index 0 and "main" at index 1.
  EXPECT_EQ(phone_side_.closed[1], phone_side_.channels["main"]);
  EXPECT_EQ(send_message(desk_side_.channels["main"], pattern(1, 1)), kErrState);
  EXPECT_EQ(close_channel(-5), kErrInvalid);
}

TEST_F(GlueTest, ClosingTheConnectionOnOneSideIsSeenOnTheOther) {
  start();
  connect();
  phone_->close();
  // An orderly close shows as kDisconnected; a peer that merely falls silent shows as kFailed.
  ASSERT_TRUE(run_until([&] { return desk_side_.has_state(kDisconnected); }, 5s));
  EXPECT_EQ(desk_side_.closed.size(), 2u);

  // start() leaves the records alone. With the old ones, connect() would find two channels and
  // has_state() the earlier kDisconnected before the new pair had done anything.
  desk_side_ = {};
  phone_side_ = {};
  start();
  connect();
  desk_->close();
  desk_->close();  // a second close does nothing
  ASSERT_TRUE(run_until([&] { return phone_side_.has_state(kDisconnected); }, 5s));
  EXPECT_EQ(phone_side_.closed.size(), 2u);
}

TEST_F(GlueTest, IceRestartFromThePhoneKeepsTheChannels) {
  start();
  // Copied before the replacement, because the new function passes each answer on through the old
  // one.
  auto original_to_phone = to_phone_;
  std::vector<std::string> answers;
  to_phone_.description = [&](const std::string& sdp, const std::string& type) {
    answers.push_back(sdp);
    return original_to_phone.description(sdp, type);
  };
  connect();
  ASSERT_TRUE(phone_->restart_ice());
  // The first answer comes from connect(), the second from the restart.
  ASSERT_TRUE(run_until([&] { return answers.size() == 2; }));
  // Takes the 12 characters of "a=ice-ufrag:" and the 8 after them, enough to tell two fragments
  // apart. If the line were absent, substr would throw and fail the test.
  auto ufrag = [](const std::string& sdp) { return sdp.substr(sdp.find("a=ice-ufrag:"), 20); };
  EXPECT_NE(ufrag(answers[0]), ufrag(answers[1]));
  EXPECT_NE(answers[1].find("a=setup:active"), std::string::npos);  // the DTLS role stays
  // The ids recorded before the restart are used again, which shows that the channels were kept
  // and not reopened.
  expect_crossing(phone_side_, desk_side_, "bulk", pattern(262144, 1));
  expect_crossing(desk_side_, phone_side_, "bulk", pattern(262144, 2));
  EXPECT_FALSE(desk_side_.has_state(kFailed));
  EXPECT_EQ(desk_side_.channels.size(), 2u);
}

TEST_F(GlueTest, AFingerprintThatDoesNotMatchFailsBothSides) {
  start();
  auto original = to_phone_;
  to_phone_.description = [&](std::string sdp, const std::string& type) {
    // The searched text is 22 characters long, so `at` is the first hex digit. Changing A to B and
    // anything else to A always alters the digit and leaves the line well formed.
    size_t at = sdp.find("a=fingerprint:sha-256 ") + 22;
    sdp[at] = sdp[at] == 'A' ? 'B' : 'A';
    return original.description(sdp, type);
  };
  // connect() is not used, since it waits for channels to open and here none may. Only the answer
  // on its way to the phone is altered, yet both sides must end in kFailed.
  phone_->open_channel("main");
  ASSERT_TRUE(phone_->create_offer());
  ASSERT_TRUE(run_until([&] { return phone_side_.has_state(kFailed) && desk_side_.has_state(kFailed); }, 15s));
  EXPECT_FALSE(desk_side_.has_state(kConnected));
  EXPECT_TRUE(desk_side_.channels.empty());
}

TEST_F(GlueTest, ASilentPeerIsReportedFailed) {
  start();
  connect();
  auto vanished = std::chrono::steady_clock::now();
  phone_->vanish();
  // The wait is longer than the 15 seconds checked below, so a slow detection fails on its
  // measured time and not merely as a timeout.
  ASSERT_TRUE(run_until([&] { return desk_side_.has_state(kFailed); }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - vanished, 15s);
}

TEST_F(GlueTest, MessagesStayWholeWithFivePercentLoss) {
  // Loss is set on the phone only. It affects the phone's messages and also its acknowledgements
  // of what the desktop sends, so both directions are tried.
  start({.send_loss = 0.05});
  connect();
  expect_crossing(phone_side_, desk_side_, "bulk", pattern(262144, 1));
  expect_crossing(desk_side_, phone_side_, "bulk", pattern(262144, 2));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(send_message(phone_side_.channels["bulk"], pattern(131072, i)), 0);
  // One message from expect_crossing() plus ten here make 11, so message i of the loop is at index
  // 1 + i. The longer limit leaves room for retransmission.
  ASSERT_TRUE(run_until([&] { return desk_side_.messages.size() == 11; }, 30s));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(desk_side_.messages[1 + i].second == pattern(131072, i)) << i;
}

TEST_F(GlueTest, LabelsUpTo63BytesAreReadWhole) {
  start();
  std::string longest(63, 'x');
  std::string too_long(64, 'y');
  // The desktop reads these as the 63-byte label, "" and "bulk": still three different names, as
  // connect() needs.
  connect({longest, too_long, "bulk"});
  EXPECT_EQ(desk_side_.channels.count(longest), 1u);
  EXPECT_EQ(desk_side_.channels.count(""), 1u);  // the 64-byte label reads as empty
  EXPECT_EQ(Peer::dc_label(desk_side_.channels["bulk"]), "bulk");
  // An unknown id also gives an empty label, so an empty result alone does not show that the
  // channel exists.
  EXPECT_EQ(Peer::dc_label(424242), "");
}

TEST_F(GlueTest, RelayOnlyThroughTurn) {
  if (!testing::TurnServer::available()) GTEST_SKIP() << "turnserver is not installed";
  testing::TurnServer turn;
  ASSERT_NE(turn.port(), 0) << "turnserver did not start";
  start({.ice_servers = {turn.url()}, .force_relay = true}, {.ice_servers = {turn.url()}});
  connect();
  expect_crossing(phone_side_, desk_side_, "bulk", pattern(262144, 1));
  expect_crossing(desk_side_, phone_side_, "bulk", pattern(262144, 2));
  ASSERT_TRUE(phone_->restart_ice());
  // Pumping for this message also carries the signalling of the restart, so data and the new
  // negotiation overlap.
  expect_crossing(phone_side_, desk_side_, "bulk", pattern(262144, 3));
}

TEST_F(GlueTest, EventsAfterTheReceiverIsGoneAreDropped) {
  start();
  connect();
  // The waiter was built on the receiver, so it goes first. From here run_until() must not be
  // called, as it dereferences this waiter.
  desk_waiter_.reset();
  desk_events_.reset();  // the channel loop let go of this phone
  ASSERT_EQ(send_message(phone_side_.channels["main"], pattern(10, 1)), 0);
  // Nothing is pumped, so the sleep gives the message time to reach the desktop while no one
  // listens. The test passes by ending without a crash or a hang.
  std::this_thread::sleep_for(100ms);
  desk_->close();
}

// Two test peers: the side that answered starts the restart with an offer of its own.
TEST(GluePairTest, IceRestartFromTheAnsweringSide) {
  setenv("KNB_ICE_LOG", "warn", 1);
  auto offerer = TestPeer::create({});
  auto answerer = TestPeer::create({.offerer = false});
  ASSERT_TRUE(offerer && answerer);
  auto wakeup = std::make_shared<testing::Wakeup>();
  EventWaiter a((*offerer)->events(), wakeup);
  EventWaiter b((*answerer)->events(), wakeup);
  std::vector<int32_t> opened;
  std::vector<std::vector<uint8_t>> received;
  auto seen = [&](int, const Event& event) {
    if (auto* open = std::get_if<event::Open>(&event)) opened.push_back(open->channel);
    if (auto* message = std::get_if<event::Message>(&event)) received.push_back(message->bytes);
  };
  auto run = [&](const std::function<bool()>& done) {
    return testing::relay(a, testing::sink_of(**offerer), b, testing::sink_of(**answerer), seen, done, 10s);
  };
  int32_t channel = (*offerer)->open_channel("main");
  ASSERT_TRUE((*offerer)->create_offer());
  // Opens from both sides go into one list, so 2 means that the single channel is open at each
  // end.
  ASSERT_TRUE(run([&] { return opened.size() == 2; }));
  ASSERT_TRUE((*answerer)->restart_ice());
  // Sent before the restart's offer has been relayed, so the message has to arrive whole while the
  // restart is under way.
  ASSERT_EQ(send_message(channel, pattern(262144, 5)), 0);
  ASSERT_TRUE(run([&] { return received.size() == 1; }));
  EXPECT_TRUE(received[0] == pattern(262144, 5));
}

// Channels opened from both ends take streams of opposite parity, so they never collide.
TEST(GluePairTest, ChannelsOpenedFromBothEndsGetStreamsOfTheirOwn) {
  setenv("KNB_ICE_LOG", "warn", 1);
  auto offerer = TestPeer::create({});
  auto answerer = TestPeer::create({.offerer = false});
  ASSERT_TRUE(offerer && answerer);
  auto wakeup = std::make_shared<testing::Wakeup>();
  EventWaiter a((*offerer)->events(), wakeup);
  EventWaiter b((*answerer)->events(), wakeup);
  std::map<int, std::vector<int32_t>> announced;  // DataChannel events by side
  std::map<int, std::vector<std::pair<int32_t, std::vector<uint8_t>>>> received;
  int opens = 0;
  auto seen = [&](int side, const Event& event) {
    // Announced only to the side that did not open the channel, so each side ends up with exactly
    // one.
    if (auto* channel = std::get_if<event::DataChannel>(&event)) announced[side].push_back(channel->channel);
    if (std::holds_alternative<event::Open>(event)) ++opens;
    if (auto* message = std::get_if<event::Message>(&event))
      received[side].emplace_back(message->channel, message->bytes);
  };
  auto run = [&](const std::function<bool()>& done) {
    return testing::relay(a, testing::sink_of(**offerer), b, testing::sink_of(**answerer), seen, done, 10s);
  };
  int32_t main = (*offerer)->open_channel("main");
  ASSERT_TRUE((*offerer)->create_offer());
  ASSERT_TRUE(run([&] { return opens == 2; }));
  // Opened on the running connection, without another offer. Each channel counts once per end,
  // which takes `opens` from 2 to 4.
  int32_t desk = (*answerer)->open_channel("desk");
  ASSERT_TRUE(run([&] { return opens == 4; }));
  ASSERT_EQ(announced[0].size(), 1u);
  ASSERT_EQ(announced[1].size(), 1u);
  EXPECT_EQ(Peer::dc_label(announced[0][0]), "desk");
  ASSERT_EQ(send_message(desk, pattern(1000, 1)), 0);
  ASSERT_EQ(send_message(main, pattern(1000, 2)), 0);
  ASSERT_TRUE(run([&] { return received[0].size() == 1 && received[1].size() == 1; }));
  // A channel has a separate id at each end, so a message is matched with the id announced to its
  // receiver and not with the one used to send it.
  EXPECT_EQ(received[0][0], std::make_pair(announced[0][0], pattern(1000, 1)));
  EXPECT_EQ(received[1][0], std::make_pair(announced[1][0], pattern(1000, 2)));
}

}  // namespace
}  // namespace dc
