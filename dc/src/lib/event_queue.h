// The posting side of a peer's event queue: unbounded, multi-producer, never blocking. Once the
// receiver is gone, posts are dropped and nothing queued is kept.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "peer.h"

namespace dc {

class EventReceiver::Queue {
 public:
  void post(Event event);
  std::optional<Event> try_pop();
  void set_wakeup(std::function<void()> wakeup);
  // The receiver is gone: drop what is queued and every later post.
  void detach();

 private:
  std::mutex mutex_;
  std::deque<Event> events_;
  std::function<void()> wakeup_;
  bool detached_ = false;
};

}  // namespace dc
