/*
 * Registers one callback for termination signals, sends three such signals to its own process, and
 * checks that each arrives once, in order, on another thread.
 */
#include "platform/termination_signals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Handlers stay for the rest of the process; ctest runs this case in a process of its own.
TEST(TerminationSignalsTest, EachSignalReachesTheCallbackOnItsOwnThread) {
  // The callback captures these by reference and fills them under the mutex from another thread.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> signals;
  std::thread::id caller;
  ASSERT_TRUE(on_termination_signal([&](int signal) {
    std::lock_guard<std::mutex> lock(mutex);
    signals.push_back(signal);
    caller = std::this_thread::get_id();
    arrived.notify_all();
  }));
  EXPECT_FALSE(on_termination_signal([](int) {}));

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting before the next kill fixes the order; the predicate also covers a callback that ran
    // before the wait began.
    ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return !signals.empty() && signals.back() == signal; }));
  }
  EXPECT_EQ(signals, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
  EXPECT_NE(caller, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform
