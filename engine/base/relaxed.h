// A value shared between the host's threads: every load and store is a relaxed
// atomic, so a parameter change from one thread and an audio block on another
// never race, at the cost of no lock and no fence (plain moves on x86).
#pragma once

#include <atomic>

template <typename T>
class Relaxed {
 public:
  Relaxed(T initial = T()) : value(initial) {}
  Relaxed(const Relaxed&) = delete;
  Relaxed& operator=(const Relaxed&) = delete;

  operator T() const { return value.load(std::memory_order_relaxed); }
  Relaxed& operator=(T next) {
    value.store(next, std::memory_order_relaxed);
    return *this;
  }
  T exchange(T next) { return value.exchange(next, std::memory_order_relaxed); }

 private:
  std::atomic<T> value;
  static_assert(std::atomic<T>::is_always_lock_free, "shared values must be lock-free");
};
