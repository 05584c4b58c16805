// A one-shot reply from the channel loop to a coroutine waiting on another thread.
//
//   auto [reply, answer] = chan::make_reply<std::string>(co_await asio::this_coro::executor);
//   Cmd ask{Cmd::HubState{std::move(reply)}};               // named: see cmd.h
//   co_await queue.send(std::move(ask));                     // the loop calls reply.send("idle")
//   std::optional<std::string> word = co_await answer.receive();  // none: dropped unanswered
//
// The waiting side lives on one executor, which must be single-threaded (an io_context run by one
// thread, or a strand): the answer is posted there, and only there is it read. The receiver owns
// the reply; once it is gone (its waiter gave up, or its executor ended and took the waiting
// coroutine with it) a send does nothing, so a sender may outlive the waiter's executor. While the
// receiver lives, its executor must outlive the sender. A ReplySender that is destroyed without
// sending answers "none", so a waiter never waits for a request that the loop dropped (or that
// never reached it because the queue was gone).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace chan {

namespace reply_detail {

// Touched only on the waiter's executor, so it needs no lock.
template <class T>
struct State {
  explicit State(boost::asio::any_io_executor executor)
      : waiter(executor), wake(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::any_io_executor waiter;
  boost::asio::steady_timer wake;           // cancelled when the outcome arrives
  std::optional<std::optional<T>> outcome;  // set once: the answer, or none when dropped
};

}  // namespace reply_detail

// The loop's end: send once, or drop.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::weak_ptr<reply_detail::State<T>> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    settle(std::nullopt);
    state_ = std::move(other.state_);
    return *this;
  }
  ~ReplySender() { settle(std::nullopt); }

  // Hands `value` to the waiter; later sends do nothing. A waiter that gave up never sees it.
  void send(T value) { settle(std::move(value)); }

 private:
  void settle(std::optional<T> value) {
    // Weak: a reply whose receiver is gone has nobody to wake, and its executor may be gone too.
    std::shared_ptr<reply_detail::State<T>> state = std::exchange(state_, {}).lock();
    if (!state) return;
    // The state travels with the answer and the sender keeps no hold of it: once the waiter has
    // its answer it may end its executor, and the state's timer must end before that, there.
    const boost::asio::any_io_executor waiter = state->waiter;
    boost::asio::post(waiter, [state = std::move(state), value = std::move(value)]() mutable {
      state->outcome = std::move(value);
      state->wake.cancel();
    });
  }

  std::weak_ptr<reply_detail::State<T>> state_;
};

// The requester's end.
template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<reply_detail::State<T>> state) : state_(std::move(state)) {}

  // Waits, on the executor given to make_reply, for the answer; none when the sender was dropped.
  boost::asio::awaitable<std::optional<T>> receive() {
    while (!state_->outcome) {
      boost::system::error_code cancelled;
      co_await state_->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    }
    co_return std::move(*state_->outcome);
  }

 private:
  std::shared_ptr<reply_detail::State<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply(boost::asio::any_io_executor waiter) {
  auto state = std::make_shared<reply_detail::State<T>>(std::move(waiter));
  return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace chan
