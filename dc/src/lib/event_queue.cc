/*
 * Moves events from posting threads to one receiver through a mutex-guarded deque. The receiver
 * shares ownership of the queue, and its destruction or replacement detaches the queue, after
 * which posts do nothing.
 */
#include "event_queue.h"

namespace dc {

void EventReceiver::Queue::post(Event event) {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    events_.push_back(std::move(event));
    // Copied under the lock but called after its release, so a wakeup may call try_pop at once
    // without deadlocking.
    wakeup = wakeup_;
  }
  if (wakeup) wakeup();
}

std::optional<Event> EventReceiver::Queue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void EventReceiver::Queue::set_wakeup(std::function<void()> wakeup) {
  std::lock_guard lock(mutex_);
  wakeup_ = std::move(wakeup);
}

void EventReceiver::Queue::detach() {
  // Declared before the lock and so destroyed after it is released: destructors of dropped events
  // and captured state run without the mutex held.
  std::deque<Event> dropped;
  std::function<void()> wakeup;
  std::lock_guard lock(mutex_);
  detached_ = true;
  dropped.swap(events_);
  wakeup.swap(wakeup_);
}

EventReceiver::EventReceiver(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
EventReceiver::~EventReceiver() {
  if (queue_) queue_->detach();
}
EventReceiver::EventReceiver(EventReceiver&&) noexcept = default;
EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->detach();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

std::optional<Event> EventReceiver::try_receive() { return queue_ ? queue_->try_pop() : std::nullopt; }

void EventReceiver::set_wakeup(std::function<void()> wakeup) {
  if (queue_) queue_->set_wakeup(std::move(wakeup));
}

}  // namespace dc
