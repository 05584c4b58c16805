// Running the runner's coroutines from a test: an io_context of the test's own, on a thread of
// its own while runs overlap.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "runner/fixture.h"
#include "runner/runner.h"

namespace runner::testing {

constexpr auto kRunLimit = 90s;

inline RunRequest request(const std::string& id, const std::string& command,
                          std::optional<uint64_t> timeout = std::nullopt) {
  RunRequest r;
  r.button_id = id;
  r.command = command;
  r.timeout_secs = timeout;
  r.mode = "short";
  r.invoked_by = "desktop";
  return r;
}

// Runs one run to its end on a fresh io_context of the calling thread.
inline RunResult run_now(Runner& runner, RunRequest r, std::optional<std::string> run_id = std::nullopt) {
  boost::asio::io_context ioc;
  std::future<RunResult> result =
      boost::asio::co_spawn(ioc, runner.run_once_with_id(std::move(r), std::move(run_id)), boost::asio::use_future);
  ioc.run_for(kRunLimit);
  if (result.wait_for(0s) != std::future_status::ready) throw std::runtime_error("the run did not finish");
  return result.get();
}

// An io_context running on a thread of its own, for runs that overlap.
class RunThread {
 public:
  RunThread() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
  ~RunThread() {
    work_.reset();
    thread_.join();
  }
  std::future<RunResult> start(Runner& runner, RunRequest r, std::optional<std::string> run_id = std::nullopt) {
    return boost::asio::co_spawn(ioc_, runner.run_once_with_id(std::move(r), std::move(run_id)),
                                 boost::asio::use_future);
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

inline RunResult finish(std::future<RunResult>& result) {
  if (result.wait_for(kRunLimit) != std::future_status::ready) throw std::runtime_error("the run did not finish");
  return result.get();
}

}  // namespace runner::testing
