// Internal: Handoff<T>, one value passed from a task on one executor to a coroutine that awaits
// it on another. A run works on the runner's own executor and its caller awaits the result on
// the caller's executor; the run must not depend on the caller staying around, so:
//
//  - deliver() may be called from any thread, before or after the wait began, or when nobody
//    waits any more;
//  - a cancelled wait (say, the caller's coroutine lost a race with a timer) completes at once
//    with operation_aborted and leaves the task running;
//  - when the awaiting side's execution context is destroyed while it waits, its waiting
//    coroutine is destroyed with the context's other work (a service of that context takes the
//    handler back at shutdown), and a later deliver() touches nothing of it.
//
//   auto handoff = std::make_shared<Handoff<int>>();
//   co_spawn(other_executor, task(), [handoff](std::exception_ptr, int v) { handoff->deliver(v); });
//   int v = co_await handoff->async_wait(co_await asio::this_coro::executor, asio::use_awaitable);
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

namespace runner::detail {

// One lock for every handoff and registry: handing over is rare and quick.
inline std::mutex& handoff_mutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: deliveries may come during exit
  return *mutex;
}

// What a handoff needs of the registry: giving its waiting handler up at shutdown.
class PendingWait {
 public:
  virtual void abandon_locked(std::vector<std::shared_ptr<void>>& doomed) = 0;

 protected:
  ~PendingWait() = default;
};

// The handoffs that wait on one execution context; at the context's shutdown their handlers are
// destroyed with the context's other pending work.
class HandoffRegistry : public boost::asio::execution_context::service {
 public:
  using key_type = HandoffRegistry;
  static inline boost::asio::execution_context::id id;

  explicit HandoffRegistry(boost::asio::execution_context& context) : service(context) {}

  // Under handoff_mutex().
  bool shut_down_locked() const { return shut_down_; }
  void add_locked(PendingWait* wait) { waiting_.insert(wait); }
  void remove_locked(PendingWait* wait) { waiting_.erase(wait); }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<void>> doomed;  // destroyed after the lock is released
    {
      std::lock_guard lock(handoff_mutex());
      shut_down_ = true;
      for (PendingWait* wait : waiting_) wait->abandon_locked(doomed);
      waiting_.clear();
    }
  }

  bool shut_down_ = false;
  std::set<PendingWait*> waiting_;
};

template <class T>
class Handoff : public PendingWait, public std::enable_shared_from_this<Handoff<T>> {
 public:
  using Signature = void(boost::system::error_code, T);
  using Handler = boost::asio::any_completion_handler<Signature>;

  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;
  ~Handoff() {
    std::lock_guard lock(handoff_mutex());
    if (registry_ != nullptr) registry_->remove_locked(this);
  }

  // Completes the wait with `value`, or keeps the value for a wait still to come.
  void deliver(T value) {
    std::lock_guard lock(handoff_mutex());
    if (handler_) {
      complete_locked(boost::system::error_code(), std::move(value));
    } else {
      value_ = std::move(value);
    }
  }

  // Waits for the value on `waiter`, the awaiting side's executor. A second wait is not allowed.
  template <class Token>
  auto async_wait(boost::asio::any_io_executor waiter, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [self = this->shared_from_this(), waiter](auto handler) { self->start(waiter, Handler(std::move(handler))); },
        token);
  }

 private:
  struct CancelWait {
    std::weak_ptr<Handoff> handoff;
    void operator()(boost::asio::cancellation_type type) {
      if ((type & boost::asio::cancellation_type::all) == boost::asio::cancellation_type::none) return;
      std::shared_ptr<Handoff> self = handoff.lock();
      if (!self) return;
      std::lock_guard lock(handoff_mutex());
      if (self->handler_) self->complete_locked(boost::asio::error::operation_aborted, T());
    }
  };

  void start(boost::asio::any_io_executor waiter, Handler handler) {
    HandoffRegistry& registry =
        boost::asio::use_service<HandoffRegistry>(boost::asio::query(waiter, boost::asio::execution::context));
    std::lock_guard lock(handoff_mutex());
    waiter_ = waiter;
    if (value_) {
      handler_ = std::move(handler);
      complete_locked(boost::system::error_code(), std::move(*value_));
      return;
    }
    if (registry.shut_down_locked()) return;  // the context is going away; so is the handler
    boost::asio::cancellation_slot slot = handler.get_cancellation_slot();
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{this->weak_from_this()});
    handler_ = std::move(handler);
    // The waiter's context must not run out of work while the value is on its way.
    work_ = boost::asio::prefer(waiter, boost::asio::execution::outstanding_work.tracked);
    registry_ = &registry;
    registry.add_locked(this);
  }

  // Posts the handler to the waiter's executor while the registry still vouches for the context.
  void complete_locked(boost::system::error_code error, T value) {
    boost::asio::post(waiter_, boost::asio::append(std::move(*handler_), error, std::move(value)));
    handler_.reset();
    work_ = boost::asio::any_io_executor();
    if (registry_ != nullptr) registry_->remove_locked(this);
    registry_ = nullptr;
  }

  void abandon_locked(std::vector<std::shared_ptr<void>>& doomed) override {
    if (handler_) doomed.push_back(std::make_shared<Handler>(std::move(*handler_)));
    handler_.reset();
    doomed.push_back(std::make_shared<boost::asio::any_io_executor>(std::move(work_)));
    work_ = boost::asio::any_io_executor();
    waiter_ = boost::asio::any_io_executor();
    registry_ = nullptr;
  }

  std::optional<T> value_;
  std::optional<Handler> handler_;
  boost::asio::any_io_executor waiter_;
  boost::asio::any_io_executor work_;
  HandoffRegistry* registry_ = nullptr;
};

}  // namespace runner::detail
