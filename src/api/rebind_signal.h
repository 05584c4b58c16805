// api::RebindSignal: asks the API server's supervisor to bind its listeners anew. It keeps at
// most one permit: a notify while nobody waits is kept and ends the next wait at once, and
// several notifies in that time count as one. Safe from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace api {

class RebindSignal {
 public:
  void notify();

  // Takes the permit when there is one; never waits.
  bool take();

  // Blocks until there is a permit (taken, true) or `other` holds (false). `other` is checked
  // under the signal's lock, first and after every wake(); whoever makes it hold calls wake().
  bool wait(const std::function<bool()>& other);
  void wake();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool permit_ = false;
};

}  // namespace api
