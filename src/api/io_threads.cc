#include "api/io_threads.h"

#include <algorithm>

namespace api {

IoThreads::IoThreads(size_t count) {
  count = std::max<size_t>(count, 1);
  for (size_t i = 0; i < count; ++i) {
    // The hint tells Asio that one thread runs the context, which spares it the locking and the
    // wake-ups of a shared one.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  for (auto& context : contexts_) threads_.emplace_back([&io = *context] { io.run(); });
}

void IoThreads::stop() {
  for (auto& context : contexts_) context->stop();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

IoThreads::~IoThreads() { stop(); }

asio::io_context& IoThreads::next() { return at(turn_.fetch_add(1, std::memory_order_relaxed)); }

}  // namespace api
