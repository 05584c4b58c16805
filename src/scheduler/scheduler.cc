#include "scheduler/scheduler.h"

#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "model/schedule.h"
#include "scheduler/tick.h"

namespace scheduler {

std::string minute_key(std::time_t when) {
  std::tm tm{};
  if (localtime_r(&when, &tm) == nullptr) return {};
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &tm);
  return std::string(text, length);
}

MinutePoller::MinutePoller(std::shared_ptr<runner::Runner> runner, boost::asio::any_io_executor fires, Clock clock)
    : runner_(std::move(runner)), fires_(std::move(fires)), clock_(std::move(clock)) {}

bool MinutePoller::poll() {
  // Picks up a change of the host's time zone (or of TZ) since the last poll.
  ::tzset();
  std::time_t now = clock_();
  std::string key = minute_key(now);
  if (key == last_key_) return false;
  last_key_ = key;
  tick(runner_, fires_, model::LocalDateTime::from_time(now), key);
  return true;
}

void spawn(std::shared_ptr<runner::Runner> runner) {
  std::thread([runner = std::move(runner)]() mutable {
    // The fires' run time lives as long as the process: it is never stopped or destroyed, so a
    // run in flight at exit is simply cut off with the process.
    auto* fires = new boost::asio::io_context(1);
    std::thread([fires] {
      auto work = boost::asio::make_work_guard(*fires);
      fires->run();
    }).detach();

    MinutePoller poller(std::move(runner), fires->get_executor(), [] { return std::time(nullptr); });
    for (;;) {
      std::this_thread::sleep_for(kPollInterval);
      poller.poll();
    }
  }).detach();
}

}  // namespace scheduler
