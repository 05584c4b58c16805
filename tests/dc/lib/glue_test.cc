// Two ends of this stack in one process over 127.0.0.1: a test phone that offers and opens the
// channels, and the desktop's dc::Peer that answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "lib/peer.h"
#include "testpeer/test_peer.h"

namespace dc {
namespace {

using namespace std::chrono_literals;
using testing::EventWaiter;
using testing::TestPeer;
using testing::TestPeerOptions;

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
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> messages;
  std::vector<int32_t> closed;
  std::vector<int32_t> states;
  bool has_state(int32_t state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
};

class GlueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("KNB_ICE_LOG", "warn", 1); }

  void SetUp() override { start({}, {}); }

  void start(TestPeerOptions phone_options, Config desk_config) {
    auto phone = TestPeer::create(phone_options);
    ASSERT_TRUE(phone) << phone.error();
    phone_ = std::move(*phone);
    if (!desk_config.bind_address) desk_config.bind_address = "127.0.0.1";
    auto desk = Peer::create(desk_config);
    ASSERT_TRUE(desk) << desk.error();
    desk_ = std::move(*desk);
    desk_events_ = std::make_unique<EventReceiver>(desk_->events());
    auto wakeup = std::make_shared<testing::Wakeup>();
    phone_waiter_ = std::make_unique<EventWaiter>(phone_->events(), wakeup);
    desk_waiter_ = std::make_unique<EventWaiter>(*desk_events_, wakeup);
  }

  void TearDown() override {
    phone_waiter_.reset();
    desk_waiter_.reset();
    phone_.reset();
    desk_.reset();
  }

  // Pumps both sides until `done` or the time limit.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return testing::relay(
        *phone_waiter_, testing::sink_of(*phone_), *desk_waiter_, testing::sink_of(*desk_),
        [this](int which, const Event& event) { record(which == 0 ? phone_side_ : desk_side_, which, event); }, done,
        limit);
  }

  void record(Side& side, int which, const Event& event) {
    if (auto* open = std::get_if<event::Open>(&event)) {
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
  void connect() {
    phone_labels_[phone_->open_channel("main")] = "main";
    phone_labels_[phone_->open_channel("bulk")] = "bulk";
    ASSERT_TRUE(phone_->create_offer());
    ASSERT_TRUE(run_until([&] { return phone_side_.channels.size() == 2 && desk_side_.channels.size() == 2; }))
        << "channels did not open";
  }

  bool wait_messages(Side& side, size_t count, std::chrono::milliseconds limit = 10s) {
    return run_until([&] { return side.messages.size() >= count; }, limit);
  }

  std::unique_ptr<TestPeer> phone_;
  std::unique_ptr<Peer> desk_;
  std::unique_ptr<EventReceiver> desk_events_;
  std::unique_ptr<EventWaiter> phone_waiter_;
  std::unique_ptr<EventWaiter> desk_waiter_;
  std::map<int32_t, std::string> phone_labels_;
  Side phone_side_;
  Side desk_side_;
};

TEST_F(GlueTest, OpensBothChannelsAndCarriesWholeMessagesEachWay) {
  connect();
  EXPECT_TRUE(desk_side_.has_state(kConnected));
  auto to_desk = pattern(262144, 1);
  auto to_phone = pattern(262144, 2);
  ASSERT_EQ(send_message(phone_side_.channels["bulk"], to_desk), 0);
  ASSERT_EQ(send_message(desk_side_.channels["bulk"], to_phone), 0);
  ASSERT_TRUE(wait_messages(desk_side_, 1));
  ASSERT_TRUE(wait_messages(phone_side_, 1));
  EXPECT_EQ(desk_side_.messages[0].first, desk_side_.channels["bulk"]);
  EXPECT_TRUE(desk_side_.messages[0].second == to_desk);
  EXPECT_TRUE(phone_side_.messages[0].second == to_phone);
}

}  // namespace
}  // namespace dc
