// ClosableQueue<T>: an unbounded first-in first-out queue between threads that can be closed.
// Any number of threads push; consumers either wait for one item at a time (pop_for) or take
// everything waiting at once (take_all). Closing refuses further pushes; items pushed before
// the close are still handed out, and only then do waiting consumers learn that it is closed.
//
//   util::ClosableQueue<Item> queue;
//   producer: if (!queue.push(item)) { /* closed: nobody will read it */ }
//   consumer: auto next = queue.pop_for(150ms);
//             if (next.status == util::PopStatus::kItem) use(*next.item);
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace util {

enum class PopStatus { kItem, kTimeout, kClosed };

template <class T>
struct Popped {
  PopStatus status = PopStatus::kTimeout;
  std::optional<T> item;  // set exactly when status is kItem
};

template <class T>
class ClosableQueue {
 public:
  ClosableQueue() = default;
  ClosableQueue(const ClosableQueue&) = delete;
  ClosableQueue& operator=(const ClosableQueue&) = delete;

  // Appends `item`; false (and the item is dropped) once the queue is closed. Never blocks
  // beyond the queue's own short lock.
  bool push(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_one();
    return true;
  }

  // Refuses further pushes and wakes every waiting consumer. Closing twice is harmless.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The oldest item, waiting at most `limit` for one; kClosed once the queue is closed and empty.
  template <class Rep, class Period>
  Popped<T> pop_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return {closed_ ? PopStatus::kClosed : PopStatus::kTimeout, std::nullopt};
    Popped<T> popped{PopStatus::kItem, std::move(items_.front())};
    items_.pop_front();
    return popped;
  }

  // Every item waiting now, oldest first, without waiting for more.
  std::vector<T> take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<T> taken(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace util
