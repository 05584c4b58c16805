// SharedValue<T>: one value that several threads read and a few change, behind a readers-writer
// lock. Readers copy the value out; nothing is held while they use it.
//
// A change that must also reach a file (the bearer token, the bind scope) takes change_lock()
// across "write the file, then set()", so that changes happen one at a time and the file and
// the value always end alike. Readers never wait for the change lock.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace api {

template <class T>
class SharedValue {
 public:
  explicit SharedValue(T value = T()) : value_(std::move(value)) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

  std::mutex& change_lock() { return change_; }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
  std::mutex change_;
};

}  // namespace api
