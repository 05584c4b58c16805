// OnceCell<T>: a process-wide slot that is filled at most once and then only read, such as a
// callback registered at start-up. Reads take no lock; the first set wins and later values are
// discarded. The stored value lives until the process ends (it is never destroyed, so threads
// still running at exit can keep reading it); declare cells with static storage duration.
#pragma once

#include <atomic>
#include <utility>

namespace util {

template <class T>
class OnceCell {
 public:
  constexpr OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Stores `value` when the cell is empty; true when this call filled it.
  bool set(T value) {
    T* fresh = new T(std::move(value));
    T* expected = nullptr;
    if (slot_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
  }

  // The stored value, or a null pointer while the cell is empty.
  const T* get() const { return slot_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> slot_{nullptr};
};

}  // namespace util
