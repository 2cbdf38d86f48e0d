#pragma once
// A value with its own lock. The lock is held only to copy, swap or change the
// value, never across file, camera, network or child-process work: `copy` and
// `with` make that rule visible at every call site.
#include <mutex>
#include <utility>

namespace glimmet {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Takes the lock, copies the value, releases the lock.
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Takes the lock, replaces the value, releases the lock.
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs `f` on the value with the lock held; `f` must only read or change it.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace glimmet
