/*
 * Checks a queue shared between threads: items leave in the order they came, a wait ends by item,
 * timeout or close, and closing refuses new items while queued ones can still be taken.
 */
#include "util/closable_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace util {
namespace {

using namespace std::chrono_literals;

TEST(ClosableQueueTest, HandsOutItemsInOrderThenTimesOut) {
  ClosableQueue<int> queue;
  EXPECT_TRUE(queue.push(1));
  EXPECT_TRUE(queue.push(2));
  EXPECT_EQ(*queue.pop_for(0ms).item, 1);
  EXPECT_EQ(*queue.pop_for(0ms).item, 2);
  Popped<int> none = queue.pop_for(10ms);
  EXPECT_EQ(none.status, PopStatus::kTimeout);
  EXPECT_FALSE(none.item);
}

TEST(ClosableQueueTest, ClosingKeepsWhatWasQueuedAndRefusesTheRest) {
  ClosableQueue<int> queue;
  queue.push(7);
  queue.close();
  EXPECT_FALSE(queue.push(8));
  EXPECT_EQ(queue.pop_for(0ms).status, PopStatus::kItem);
  EXPECT_EQ(queue.pop_for(1s).status, PopStatus::kClosed);  // at once, not after the limit
}

TEST(ClosableQueueTest, CloseWakesAWaitingConsumer) {
  ClosableQueue<int> queue;
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    queue.close();
  });
  // The limit is far above the 20 ms delay, so kClosed can only come from the close, whether it
  // happens before or during the wait.
  EXPECT_EQ(queue.pop_for(10s).status, PopStatus::kClosed);
  closer.join();
}

TEST(ClosableQueueTest, TakeAllKeepsEachProducersOrder) {
  ClosableQueue<std::pair<int, int>> queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < 1000; ++i) queue.push({p, i});
    });
  for (auto& t : producers) t.join();
  std::vector<std::pair<int, int>> all = queue.take_all();
  ASSERT_EQ(all.size(), 4000u);
  std::vector<int> next(4, 0);
  // Producers may interleave freely, so each has its own counter: the items of one p must read 0,
  // 1, 2 and so on.
  for (auto [p, i] : all) EXPECT_EQ(i, next[p]++);
  EXPECT_TRUE(queue.take_all().empty());
}

}  // namespace
}  // namespace util
