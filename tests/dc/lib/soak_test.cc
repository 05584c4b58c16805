// Many connect, transfer and close cycles in one process. Under AddressSanitizer (the
// dc_soak_asan test builds this binary with it and runs 200 cycles) anything a cycle leaves
// allocated and unreachable is reported at exit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>

#include "lib/channels.h"
#include "lib/peer.h"
#include "testpeer/test_peer.h"

namespace dc {
namespace {

using namespace std::chrono_literals;

int cycles() {
  const char* value = std::getenv("KNB_DC_SOAK_CYCLES");
  return value ? std::atoi(value) : 20;
}

TEST(SoakTest, ConnectTransferCloseCycles) {
  setenv("KNB_ICE_LOG", "warn", 1);
  std::vector<uint8_t> big(262144, 0xA5);
  size_t channels_before = detail::channel_count();
  for (int cycle = 0; cycle < cycles(); ++cycle) {
    auto phone = testing::TestPeer::create({});
    auto desk = Peer::create({.bind_address = "127.0.0.1"});
    ASSERT_TRUE(phone && desk) << cycle;
    EventReceiver desk_events = (*desk)->events();
    auto wakeup = std::make_shared<testing::Wakeup>();
    testing::EventWaiter phone_waiter((*phone)->events(), wakeup);
    testing::EventWaiter desk_waiter(desk_events, wakeup);
    int32_t phone_bulk = (*phone)->open_channel("bulk");
    int32_t desk_bulk = -1;
    int phone_messages = 0;
    int desk_messages = 0;
    ASSERT_TRUE((*phone)->create_offer());
    bool opened = testing::relay(
        phone_waiter, testing::sink_of(**phone), desk_waiter, testing::sink_of(**desk),
        [&](int side, const Event& event) {
          if (auto* open = std::get_if<event::Open>(&event); open && side == 1) {
            desk_bulk = open->channel;
            send_message(desk_bulk, big);
            send_message(phone_bulk, big);
          }
          if (auto* message = std::get_if<event::Message>(&event)) {
            ASSERT_EQ(message->bytes.size(), big.size());
            ++(side == 0 ? phone_messages : desk_messages);
          }
        },
        [&] { return phone_messages == 1 && desk_messages == 1; }, 10s);
    ASSERT_TRUE(opened) << "cycle " << cycle;
    // Either side closes first; the other is dropped without an explicit close.
    if (cycle % 2 == 0) {
      (*phone)->close();
    } else {
      (*desk)->close();
    }
  }
  EXPECT_EQ(detail::channel_count(), channels_before);
}

}  // namespace
}  // namespace dc
