#include "api/rebind_signal.h"

#include <utility>

namespace api {

void RebindSignal::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  changed_.notify_all();
}

bool RebindSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

bool RebindSignal::wait(const std::function<bool()>& other) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return permit_ || other(); });
  return std::exchange(permit_, false);
}

void RebindSignal::wake() {
  { std::lock_guard lock(mutex_); }  // a waiter between its check and its sleep sees the change
  changed_.notify_all();
}

}  // namespace api
