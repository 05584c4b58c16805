// Data-channel throughput and latency.
//
// Glue to glue over 127.0.0.1 (a test phone offering, the desktop's dc::Peer answering):
// 100 x 131,072 B on "bulk" each way (median of three bursts after a warm-up), and the mean round trip of 16-byte pings
// on "main". Then Chromium (Debian's, headless) as the phone: Chromium to glue and glue to Chromium, next to Chromium
// to Chromium inside the same page, which is the figure the other two are read against.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "lib/peer.h"
#include "testpeer/test_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kBurstSize = 131072;
constexpr int kBurstCount = 100;
constexpr int kPings = 1000;

struct Pair {
  std::unique_ptr<dc::testing::TestPeer> phone;
  std::unique_ptr<dc::Peer> desk;
  std::unique_ptr<dc::EventReceiver> desk_events;
  std::unique_ptr<dc::testing::EventWaiter> phone_waiter;
  std::unique_ptr<dc::testing::EventWaiter> desk_waiter;
  std::map<std::string, int32_t> phone_channels;
  std::map<std::string, int32_t> desk_channels;
};

bool connect(Pair& pair) {
  auto phone = dc::testing::TestPeer::create({});
  auto desk = dc::Peer::create({.bind_address = "127.0.0.1"});
  if (!phone || !desk) return false;
  pair.phone = std::move(*phone);
  pair.desk = std::move(*desk);
  pair.desk_events = std::make_unique<dc::EventReceiver>(pair.desk->events());
  auto wakeup = std::make_shared<dc::testing::Wakeup>();
  pair.phone_waiter = std::make_unique<dc::testing::EventWaiter>(pair.phone->events(), wakeup);
  pair.desk_waiter = std::make_unique<dc::testing::EventWaiter>(*pair.desk_events, wakeup);
  std::map<int32_t, std::string> labels;
  for (const char* label : {"main", "bulk"}) labels[pair.phone->open_channel(label)] = label;
  if (!pair.phone->create_offer()) return false;
  return dc::testing::relay(
      *pair.phone_waiter, dc::testing::sink_of(*pair.phone), *pair.desk_waiter, dc::testing::sink_of(*pair.desk),
      [&](int side, const dc::Event& event) {
        if (auto* open = std::get_if<dc::event::Open>(&event)) {
          if (side == 0) pair.phone_channels[labels[open->channel]] = open->channel;
          if (side == 1) pair.desk_channels[dc::Peer::dc_label(open->channel)] = open->channel;
        }
      },
      [&] { return pair.phone_channels.size() == 2 && pair.desk_channels.size() == 2; }, 10s);
}

// Sends the burst on one side's "bulk" and waits for the other side's last message.
double burst_mb_per_s(int32_t channel, dc::testing::EventWaiter& receiver) {
  std::vector<uint8_t> message(kBurstSize, 0x5A);
  auto start = Clock::now();
  for (int i = 0; i < kBurstCount; ++i) dc::send_message(channel, message);
  int received = 0;
  while (received < kBurstCount) {
    auto event = receiver.next(30s);
    if (!event) return 0;
    if (std::holds_alternative<dc::event::Message>(*event)) ++received;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kBurstSize * kBurstCount / 1e6 / seconds;
}

// The median of three bursts after one untimed burst that opens the congestion window.
double median_burst(int32_t channel, dc::testing::EventWaiter& receiver) {
  burst_mb_per_s(channel, receiver);
  std::vector<double> rates;
  for (int i = 0; i < 3; ++i) rates.push_back(burst_mb_per_s(channel, receiver));
  std::sort(rates.begin(), rates.end());
  return rates[1];
}

bool wait_message(dc::testing::EventWaiter& waiter) {
  while (auto event = waiter.next(5s)) {
    if (std::holds_alternative<dc::event::Message>(*event)) return true;
  }
  return false;
}

double ping_ms(Pair& pair) {
  std::vector<uint8_t> ping(16, 1);
  auto start = Clock::now();
  for (int i = 0; i < kPings; ++i) {
    dc::send_message(pair.phone_channels["main"], ping);
    if (!wait_message(*pair.desk_waiter)) return -1;
    dc::send_message(pair.desk_channels["main"], ping);
    if (!wait_message(*pair.phone_waiter)) return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPings;
}

}  // namespace

int main() {
  setenv("KNB_ICE_LOG", "warn", 0);
  Pair pair;
  if (!connect(pair)) {
    std::printf("glue to glue: could not connect\n");
    return 1;
  }
  std::printf("glue to glue, phone to desk: %.1f MB/s (median of 3 bursts of %d x %zu B)\n",
              median_burst(pair.phone_channels["bulk"], *pair.desk_waiter), kBurstCount, kBurstSize);
  std::printf("glue to glue, desk to phone: %.1f MB/s (median of 3 bursts of %d x %zu B)\n",
              median_burst(pair.desk_channels["bulk"], *pair.phone_waiter), kBurstCount, kBurstSize);
  std::printf("glue to glue, ping round trip: %.3f ms (mean of %d)\n", ping_ms(pair), kPings);
  std::fflush(stdout);
  pair.phone_waiter.reset();
  pair.desk_waiter.reset();
  pair.phone.reset();
  pair.desk.reset();

  std::string browser = std::string(KNB_DC_BROWSER_RUN) + " bench " + KNB_DC_DESK_PEER;
  if (std::system(browser.c_str()) != 0) std::printf("chromium figures: not measured (see above)\n");
  return 0;
}
