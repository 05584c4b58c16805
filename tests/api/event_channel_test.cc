/*
 * Exercises a broadcast channel in which each receiver reads the events sent after it subscribed,
 * at its own pace, out of a window of the latest 64. The first tests use try_receive() to pin down
 * order, lag reports and closing without an event loop. The next ones suspend receive() on an
 * io_context and wake it by a send or a close. The rest race receive() against a rival, and a
 * receive that loses must leave its event in place. Both load tests finish in a fixed order:
 * senders join, the channel closes, consumers return, io.run() runs out of work, threads join.
 */
#include "api/event_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace api {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// The number is part of the path, so events with different n never compare equal and a lost,
// repeated or swapped event shows up in a comparison.
WatchEvent numbered(int n) { return WatchEvent{"services", "buttons/x/" + std::to_string(n), false}; }

Received event_item(int n) { return Received{Received::Kind::kEvent, numbered(n), 0}; }

TEST(EventChannelTest, AReceiverGetsEveryLaterEventOnceInOrder) {
  EventChannel channel;
  channel.send(numbered(0));  // before subscribing: not for this receiver
  EventReceiver receiver = channel.subscribe();
  // On an open channel nullopt means that nothing is waiting, whereas a closed channel gives
  // Received{} once it is drained.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  channel.send(numbered(1));
  channel.send(numbered(2));
  EXPECT_EQ(receiver.try_receive(), event_item(1));
  EXPECT_EQ(receiver.try_receive(), event_item(2));
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(EventChannelTest, ALaggingReceiverIsToldOnceThenGetsTheOldestHeld) {
  EventChannel channel;
  EventReceiver slow = channel.subscribe();
  EventReceiver other = channel.subscribe();
  // The channel holds 64 events, so 70 sends push out 0 to 5 and leave 6 to 69 for a receiver that
  // has read nothing.
  for (int n = 0; n < 70; ++n) channel.send(numbered(n));

  EXPECT_EQ(slow.try_receive(), (Received{Received::Kind::kLagged, {}, 6}));
  for (int n = 6; n < 70; ++n) ASSERT_EQ(slow.try_receive(), event_item(n));
  EXPECT_EQ(slow.try_receive(), std::nullopt);

  // Each lag is reported on its own; a receiver that keeps up is not affected by another's.
  for (int n = 70; n < 200; ++n) channel.send(numbered(n));
  // After 200 sends the channel holds 136 to 199. This receiver had read up to 69, so it missed 70
  // to 135, which is 66 events.
  EXPECT_EQ(slow.try_receive(), (Received{Received::Kind::kLagged, {}, 66}));
  EXPECT_EQ(slow.try_receive(), event_item(136));
  // This receiver has read nothing so far, so both overruns come as one report: 0 to 135, which is
  // 136 events.
  EXPECT_EQ(other.try_receive(), (Received{Received::Kind::kLagged, {}, 136}));
}

TEST(EventChannelTest, ClosedComesAfterWhatIsStillHeld) {
  EventChannel channel;
  EventReceiver receiver = channel.subscribe();
  channel.send(numbered(1));
  channel.close();
  channel.send(numbered(2));  // dropped
  EXPECT_EQ(receiver.try_receive(), event_item(1));
  EXPECT_EQ(receiver.try_receive(), Received{});
  // Being closed is a lasting state and not an item that is used up, so asking again gives the
  // same answer.
  EXPECT_EQ(receiver.try_receive(), Received{});
  // Subscribing to a closed channel is allowed, and the new receiver is told at once. It gets
  // neither the earlier event nor an empty result that would leave it waiting.
  EXPECT_EQ(channel.subscribe().try_receive(), Received{});
}

TEST(EventChannelTest, ReceiveWaitsForASendFromAnotherThread) {
  asio::io_context io;
  EventChannel channel;
  EventReceiver receiver = channel.subscribe();
  // The coroutine is spawned before the runner starts, because io.run() returns at once when the
  // context has no work.
  std::future<Received> got = asio::co_spawn(io, receiver.receive(), asio::use_future);
  std::thread runner([&] { io.run(); });
  std::this_thread::sleep_for(20ms);
  // Still pending after the pause, so the result below can only come from the send, which is made
  // on a thread that does not run the io_context.
  EXPECT_EQ(got.wait_for(0ms), std::future_status::timeout);
  channel.send(numbered(5));
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(got.get(), event_item(5));
  // The receive was the context's only work, so run() returns once it has finished and the join
  // does not block.
  runner.join();
}

TEST(EventChannelTest, ReceiveEndsWhenTheChannelCloses) {
  asio::io_context io;
  EventChannel channel;
  EventReceiver receiver = channel.subscribe();
  std::future<Received> got = asio::co_spawn(io, receiver.receive(), asio::use_future);
  // Gives the coroutine time to suspend inside receive(), so that close() has to wake a waiting
  // receiver. The pending receive keeps the context from stopping, so run() can follow without
  // restart().
  io.run_for(10ms);
  channel.close();
  io.run();
  EXPECT_EQ(got.get(), Received{});
}

// A receive that loses a race takes nothing, even when its event arrived in the same turn that
// the rival finished: the event comes with the next receive.
TEST(EventChannelTest, ALostRaceLeavesTheEventForTheNextReceive) {
  asio::io_context io;
  EventChannel channel;
  EventReceiver receiver = channel.subscribe();
  auto rival = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    channel.send(numbered(7));  // wakes the receive, which is resumed only after this returns
  };
  auto race = [&]() -> asio::awaitable<std::string> {
    // Index 0 is the rival. Its completion cancels the receive, although the send has already
    // woken it. If the receive took the event before noticing the cancellation, operator|| would
    // discard it with the losing branch.
    auto first = co_await (rival() || receiver.receive());
    if (first.index() != 0) co_return "the receive won";
    // Bounds the second receive, so that a lost event fails the test after 2 s instead of hanging
    // io.run().
    asio::steady_timer limit(co_await asio::this_coro::executor, 2s);
    auto next = co_await (receiver.receive() || limit.async_wait(asio::use_awaitable));
    if (next.index() != 0) co_return "the event was lost";
    co_return std::get<0>(next).event.path;
  };
  std::future<std::string> result = asio::co_spawn(io, race(), asio::use_future);
  io.run();
  EXPECT_EQ(result.get(), "buttons/x/7");
  // The event was delivered once: the cancelled receive left no second copy behind.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// Several receivers race receive() against short timers on a multi-threaded io_context, each on
// a strand of its own, while two threads send. Senders pause whenever a receiver is 32 events
// behind, so nobody lags: every receiver must see every event exactly once, in each sender's
// order, however often the timer wins.
TEST(EventChannelTest, RacingReceiversOnManyThreadsLoseNothing) {
  constexpr int kReceivers = 4, kSenders = 2, kPerSender = 1500;
  asio::io_context io;
  EventChannel channel;
  std::vector<EventReceiver> receivers;
  for (int r = 0; r < kReceivers; ++r) receivers.push_back(channel.subscribe());
  // Atomic because the sender threads read these counts while the consumers raise them. The lists
  // in `seen` need no such care: each is written by one consumer and read only after the threads
  // have joined.
  std::vector<std::atomic<int>> taken(kReceivers);
  std::vector<std::vector<std::string>> seen(kReceivers);
  std::atomic<int> timer_wins = 0;

  auto consume = [&](int r) -> asio::awaitable<void> {
    // Seeding with the receiver's index gives each receiver its own repeatable sequence of delays.
    std::mt19937 random(r);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      // Delays of 0 to 49 microseconds are short enough that the timer often fires close to the
      // arrival of an event, which is the moment under test.
      timer.expires_after(std::chrono::microseconds(random() % 50));
      auto next = co_await (receivers[r].receive() || timer.async_wait(asio::use_awaitable));
      if (next.index() == 1) {
        ++timer_wins;
        continue;
      }
      const Received& item = std::get<0>(next);
      if (item.kind == Received::Kind::kClosed) co_return;
      if (item.kind == Received::Kind::kLagged) {
        seen[r].push_back("lagged");
        continue;
      }
      seen[r].push_back(item.event.path);
      ++taken[r];
    }
  };
  std::vector<std::future<void>> done;
  // Both branches of the race run on the consumer's strand, so they cannot touch the timer and the
  // receiver at once even with four threads running the context.
  for (int r = 0; r < kReceivers; ++r)
    done.push_back(asio::co_spawn(asio::make_strand(io), consume(r), asio::use_future));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });

  // Waits until every receiver has taken all but `behind` of what was sent; false after 10 s
  // (an event was lost).
  std::atomic<int> sent = 0;
  // The slowest count is read before `sent`. Counts only grow, so an outdated one makes the lag
  // look larger, never smaller, and at worst the sender waits a little longer.
  auto wait_for_receivers = [&](int behind) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      int slowest = taken[0];
      for (auto& t : taken) slowest = std::min(slowest, t.load());
      if (sent - slowest <= behind) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  };
  // Shared by both senders, so a timeout in one also ends the loop of the other.
  std::atomic<bool> stuck = false;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender && !stuck; ++i) {
        // Both senders can pass this check at a lag of 31 and then both send, which makes 33. That
        // is still well below the 64 events held, so no receiver should lag.
        if (!wait_for_receivers(31)) stuck = true;
        ++sent;
        channel.send(WatchEvent{"services", std::to_string(s) + "/" + std::to_string(i), false});
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_FALSE(stuck);
  // With 0 allowed behind, this returns true only when every receiver has taken everything sent,
  // so a lost event is noticed before the close.
  EXPECT_TRUE(wait_for_receivers(0));
  channel.close();
  for (auto& d : done) ASSERT_EQ(d.wait_for(10s), std::future_status::ready);
  for (auto& t : threads) t.join();

  for (int r = 0; r < kReceivers; ++r) {
    ASSERT_EQ(seen[r].size(), size_t{kSenders * kPerSender}) << "receiver " << r;
    std::vector<int> next(kSenders, 0);
    for (const std::string& path : seen[r]) {
      ASSERT_NE(path, "lagged");
      const int s = std::stoi(path.substr(0, path.find('/')));
      // Each sender counts from 0, so comparing with a running counter catches a gap, a repeat and
      // a swap alike. How the two senders' events interleave is left open.
      ASSERT_EQ(std::stoi(path.substr(path.find('/') + 1)), next[s]++) << "receiver " << r;
    }
  }
  // Without a single timer win no receive would have been cancelled, and the checks above would
  // say nothing about lost races.
  EXPECT_GT(timer_wins, 0);
}

// With nobody pausing for them, slow receivers lag: what they get and what they are told they
// missed still add up to everything sent, with nothing twice.
TEST(EventChannelTest, UnderLoadReceivedPlusMissedIsEverythingSent) {
  constexpr int kReceivers = 3, kSenders = 2, kPerSender = 5000;
  asio::io_context io;
  EventChannel channel;
  std::vector<EventReceiver> receivers;
  for (int r = 0; r < kReceivers; ++r) receivers.push_back(channel.subscribe());
  // Plain integers are enough here: each element belongs to one consumer on its own strand, and
  // the test reads them after joining the threads.
  std::vector<uint64_t> received(kReceivers, 0), missed(kReceivers, 0), lags(kReceivers, 0);
  // Starts at -1 so that a sender's event 0 counts as later than the last one seen.
  std::vector<std::vector<int>> last(kReceivers, std::vector<int>(kSenders, -1));
  std::atomic<bool> in_order = true;

  auto consume = [&](int r) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      // Receiver 0 races a timer that has already expired, while 1 and 2 get 20 and 40
      // microseconds, so the receivers are cancelled at different rates.
      timer.expires_after(std::chrono::microseconds(r * 20));
      auto next = co_await (receivers[r].receive() || timer.async_wait(asio::use_awaitable));
      if (next.index() == 1) continue;
      const Received& item = std::get<0>(next);
      if (item.kind == Received::Kind::kClosed) co_return;
      if (item.kind == Received::Kind::kLagged) {
        ++lags[r];
        missed[r] += item.missed;
        continue;
      }
      const std::string& path = item.event.path;
      const int s = std::stoi(path.substr(0, path.find('/')));
      const int i = std::stoi(path.substr(path.find('/') + 1));
      // Numbers must rise but may skip, because events lost to a lag leave gaps. An equal or lower
      // number would be a repeat or a swap.
      if (i <= last[r][s]) in_order = false;
      last[r][s] = i;
      ++received[r];
    }
  };
  std::vector<std::future<void>> done;
  for (int r = 0; r < kReceivers; ++r)
    done.push_back(asio::co_spawn(asio::make_strand(io), consume(r), asio::use_future));
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { io.run(); });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i)
        channel.send(WatchEvent{"services", std::to_string(s) + "/" + std::to_string(i), false});
    });
  for (auto& t : senders) t.join();
  // Closing without waiting for the receivers is fine, since what is still held is delivered
  // before the closed item and so still enters the sums.
  channel.close();
  for (auto& d : done) ASSERT_EQ(d.wait_for(20s), std::future_status::ready);
  for (auto& t : threads) t.join();

  EXPECT_TRUE(in_order);
  for (int r = 0; r < kReceivers; ++r) {
    // The total is 2 * 5000 = 10000 for each receiver, however it splits between received and
    // missed.
    EXPECT_EQ(received[r] + missed[r], uint64_t{kSenders * kPerSender}) << "receiver " << r;
    // A lag report must stand for at least one missed event, so there cannot be more reports than
    // missed events.
    EXPECT_LE(lags[r], missed[r]);
  }
}

}  // namespace
}  // namespace api
