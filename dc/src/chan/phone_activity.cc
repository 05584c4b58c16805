/*
 * Takes the executor out under the lock, so that one arming gives at most one post, and sets the
 * queued flag first so that events arriving while disarmed still show.
 */
#include "dc/src/chan/phone_activity.h"

#include <boost/asio/post.hpp>

namespace dc::chan {

void PhoneActivity::notify() {
  queued_.store(true);
  std::optional<boost::asio::any_io_executor> executor;
  {
    std::lock_guard lock(mutex_);
    executor.swap(armed_);
  }
  if (!executor) return;
  // The captured pointer keeps this object alive until the handler has run.
  boost::asio::post(*executor, [self = shared_from_this()] {
    if (self->wake_) self->wake_();
  });
}

void PhoneActivity::arm(boost::asio::any_io_executor executor, std::function<void()> wake) {
  wake_ = std::move(wake);
  std::lock_guard lock(mutex_);
  armed_ = std::move(executor);
}

void PhoneActivity::disarm() {
  {
    std::lock_guard lock(mutex_);
    armed_.reset();
  }
  wake_ = nullptr;
}

}  // namespace dc::chan
