// PhoneActivity: word from the peer layer's thread that a phone's events are queued, so that the
// controller's short wait for a hub frame ends as soon as a phone has something to say instead of
// running its full length.
//
// notify() may be called on any thread and never blocks. The rest is for the controller's
// executor: arm() before a wait, disarm() after it; while armed, the first notify() posts `wake`
// to the executor (once per arming). A `wake` posted late finds the activity disarmed and does
// nothing, or ends a later wait early, which only serves the phones sooner.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

namespace dc::chan {

class PhoneActivity : public std::enable_shared_from_this<PhoneActivity> {
 public:
  void notify();

  // Whether events were queued since the last clear().
  bool queued() const { return queued_.load(); }
  void clear() { queued_.store(false); }

  void arm(boost::asio::any_io_executor executor, std::function<void()> wake);
  void disarm();

 private:
  std::atomic<bool> queued_{false};
  std::mutex mutex_;
  std::optional<boost::asio::any_io_executor> armed_;  // guarded by mutex_
  std::function<void()> wake_;                         // used on the executor only
};

}  // namespace dc::chan
