// The phone channel end to end on 127.0.0.1 (fake hub, real peer connections, a test phone), with
// the controller driven as the channel loop drives it: a tick, then a 200 ms pause.
//  - offer to greeting: from the phone's offer reaching the hub to the first main-channel message;
//  - bulk upload of 64 MiB through the whole stack (base64 chunks, acknowledgements, the file
//    written), next to 64 MiB sent raw over a bulk channel between two peer connections.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>

#include "dc_chan/channel_stack.h"
#include "util/base64.h"

namespace {

using namespace dc::chan;
using namespace dc::chan::testing;
using Clock = std::chrono::steady_clock;

constexpr auto kLoopPause = std::chrono::milliseconds(200);
constexpr size_t kUploadBytes = 64 << 20;
constexpr size_t kChunkBytes = 128 << 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The desktop side as the channel loop runs it, over a backend that answers at once.
struct Stack : dc::chan::testing::ChannelStack {
  Stack() : dc::chan::testing::ChannelStack(std::make_shared<FakeBackend>(), kLoopPause) {}
};

void offer_to_greeting() {
  Stack stack;
  std::vector<double> samples;
  for (int round = 0; round < 11; ++round) {
    if (round > 0) (void)stack.phone->reoffer();
    stack.phone->main_messages.clear();
    if (!stack.run_until([&] { return !stack.phone->main_messages.empty(); })) {
      std::printf("offer to greeting: no greeting within 60 s\n");
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - stack.phone->offer_sent_at).count();
    if (round > 0) samples.push_back(ms);  // the first round warms up
  }
  std::sort(samples.begin(), samples.end());
  std::printf(
      "offer at the hub to first main-channel message: median %.0f ms, min %.0f ms, max %.0f ms (%zu runs, "
      "200 ms loop pause)\n",
      samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

// MB/s of 64 MiB sent raw on a bulk channel from a test phone to a dc::Peer.
double raw_bulk_rate() {
  using dc::testing::EventWaiter;
  auto phone = std::move(*dc::testing::TestPeer::create({}));
  auto desk = std::move(*dc::Peer::create({.bind_address = "127.0.0.1"}));
  dc::EventReceiver desk_events = desk->events();
  auto wakeup = std::make_shared<dc::testing::Wakeup>();
  EventWaiter phone_waiter(phone->events(), wakeup), desk_waiter(desk_events, wakeup);
  const int32_t bulk = phone->open_channel("bulk");
  (void)phone->create_offer();
  bool open = false;
  size_t received = 0;
  auto seen = [&](int side, const dc::Event& event) {
    if (auto* o = std::get_if<dc::event::Open>(&event); o && side == 0 && o->channel == bulk) open = true;
    if (auto* m = std::get_if<dc::event::Message>(&event); m && side == 1) received += m->bytes.size();
  };
  dc::testing::relay(
      phone_waiter, dc::testing::sink_of(*phone), desk_waiter, dc::testing::sink_of(*desk), seen, [&] { return open; },
      std::chrono::seconds(10));
  const std::vector<uint8_t> chunk(kChunkBytes, 'r');
  const auto start = Clock::now();
  for (size_t sent = 0; sent < kUploadBytes; sent += kChunkBytes) dc::send_message(bulk, chunk);
  bool done = dc::testing::relay(
      phone_waiter, dc::testing::sink_of(*phone), desk_waiter, dc::testing::sink_of(*desk), seen,
      [&] { return received >= kUploadBytes; }, std::chrono::seconds(60));
  const double ms = ms_since(start);
  return done ? kUploadBytes / 1e6 / (ms / 1000) : 0;
}

// MB/s of a 64 MiB upload through the controller, from the first chunk to "end-a".
double stack_bulk_rate() {
  Stack stack;
  if (!stack.run_until([&] { return stack.phone->bulk_open() && !stack.phone->main_messages.empty(); })) return 0;
  const std::string chunk(kChunkBytes, 'u');
  const std::string b64 = util::base64_encode(chunk);
  const auto start = Clock::now();
  for (size_t off = 0; off < kUploadBytes; off += kChunkBytes) {
    stack.phone->send_bulk({{"t", "w"}, {"id", "bench"}, {"off", off}, {"b64", b64}});
  }
  stack.phone->send_bulk({{"t", "end"}, {"id", "bench"}, {"size", kUploadBytes}});
  bool done = stack.run_until([&] {
    auto& replies = stack.phone->bulk_messages;
    return !replies.empty() && replies.back().value("t", "") != "wa";
  });
  const double ms = ms_since(start);
  return done && stack.phone->bulk_messages.back().value("t", "") == "end-a" ? kUploadBytes / 1e6 / (ms / 1000) : 0;
}

}  // namespace

int main() {
  ::setenv("KNB_ICE_BIND", "127.0.0.1", 1);
  ::setenv("KNB_ICE_LOG", "none", 1);
  offer_to_greeting();
  const double raw = raw_bulk_rate();
  const double stack = stack_bulk_rate();
  std::printf("bulk upload of 64 MiB: whole stack %.1f MB/s, raw peer layer %.1f MB/s (%.0f %%)\n", stack, raw,
              raw > 0 ? 100 * stack / raw : 0.0);
  return 0;
}
