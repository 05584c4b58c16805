// The scheduler: fires buttons whose run mode is scheduled when their cron schedule matches the
// host's local time, each at most once per local minute.
//
// spawn() starts the scheduler thread, which sleeps 5 s, reads the local time and, when its
// minute key ("%Y-%m-%dT%H:%M") differs from the last pass's, makes one pass over the library
// (tick.h). Minutes are told apart by the key alone: minutes the host sleeps through are not made
// up, and minutes that a clock change repeats fire nothing twice. The fires run as detached tasks
// on a small run time of the scheduler's own (one thread beside the polling thread), so a long or
// blocking run never delays a pass and a pass never waits for a run.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runner/runner.h"

namespace scheduler {

inline constexpr std::chrono::seconds kPollInterval{5};

// The local minute of `when` as "%Y-%m-%dT%H:%M", for example "2024-06-01T09:30".
std::string minute_key(std::time_t when);

// The body of the scheduler thread's loop, with the clock handed in.
class MinutePoller {
 public:
  using Clock = std::function<std::time_t()>;

  MinutePoller(std::shared_ptr<runner::Runner> runner, boost::asio::any_io_executor fires, Clock clock);

  // Reads the clock; makes a pass when the minute key differs from the last pass's (empty at
  // first). True when it made one.
  bool poll();

 private:
  std::shared_ptr<runner::Runner> runner_;
  boost::asio::any_io_executor fires_;
  Clock clock_;
  std::string last_key_;
};

// Starts the scheduler thread with the process's shared runner and returns at once. The thread
// runs until the process ends; its first pass comes 5 s after the start at the earliest.
void spawn(std::shared_ptr<runner::Runner> runner);

}  // namespace scheduler
