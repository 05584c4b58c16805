#include "chan/cmd.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

namespace chan {
namespace {

// A full queue means the loop has been busy for a while (a tick awaiting a phone's request);
// looking for room this often costs nothing next to that, and needs no wake-up across threads.
constexpr std::chrono::milliseconds kRoomPoll{5};

}  // namespace

CmdQueue::Offer CmdQueue::offer(Cmd& cmd) {
  std::lock_guard lock(mutex_);
  if (closed_) return Offer::Closed;
  if (items_.size() >= kCapacity) return Offer::Full;
  items_.push_back(std::move(cmd));
  return Offer::Taken;
}

bool CmdQueue::send_blocking(Cmd cmd) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || items_.size() < kCapacity; });
  if (closed_) return false;
  items_.push_back(std::move(cmd));
  return true;
}

boost::asio::awaitable<bool> CmdQueue::send(Cmd cmd) {
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    const Offer offered = offer(cmd);
    if (offered != Offer::Full) co_return offered == Offer::Taken;
    pause.expires_after(kRoomPoll);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

std::optional<Cmd> CmdQueue::try_receive() {
  std::optional<Cmd> cmd;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.empty()) return std::nullopt;
    cmd.emplace(std::move(items_.front()));
    items_.pop_front();
  }
  room_.notify_one();
  return cmd;
}

void CmdQueue::close() {
  std::deque<Cmd> dropped;  // their replies answer "none" once the lock is released
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
  }
  room_.notify_all();
}

}  // namespace chan
