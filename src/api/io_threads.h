// api::IoThreads: io_contexts of one thread each. A server places every connection it accepts on
// one of them, in turn, and the connection stays there until it ends: its reads, its handler
// and its writes run on that one thread, and no other thread is woken to carry a request on.
// Work that blocks a thread belongs on the blocking pool (blocking.h), never on these.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace api {

namespace asio = boost::asio;

class IoThreads {
 public:
  // Starts `count` threads (at least one), each running a context of its own until stopped.
  explicit IoThreads(size_t count);
  // Stops the contexts and joins their threads; what is still pending on them stays until they
  // are destroyed, so that its owners may first be destroyed on this thread.
  void stop();
  ~IoThreads();
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // The contexts in turn, one per call.
  asio::io_context& next();
  asio::io_context& at(size_t index) { return *contexts_[index % contexts_.size()]; }
  size_t size() const { return contexts_.size(); }

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> turn_{0};
};

}  // namespace api
