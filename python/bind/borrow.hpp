#pragma once
// Per-object borrow flag: 0 free, n shared borrows out, all ones one exclusive borrow out.
// Borrows never wait: a conflict fails at once with RuntimeError. Atomic, so the rules also
// hold under an interpreter without a global lock.

#include <atomic>
#include <cstdint>

#include "python/bind/error.hpp"

namespace zelvorin::bind {

class BorrowFlag {
 public:
  static constexpr std::uintptr_t kExclusive = ~std::uintptr_t{0};

  void acquire_shared() {
    std::uintptr_t current = state_.load(std::memory_order_relaxed);
    do {
      if (current == kExclusive) raise_runtime_error("Already mutably borrowed");
    } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
  }
  void release_shared() { state_.fetch_sub(1, std::memory_order_release); }

  void acquire_exclusive() {
    std::uintptr_t expected = 0;
    if (!state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      raise_runtime_error("Already borrowed");
    }
  }
  void release_exclusive() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::uintptr_t> state_{0};
};

// Scoped borrows: given back on every path out of the body.
template <void (BorrowFlag::*Acquire)(), void (BorrowFlag::*Release)()>
class ScopedBorrow {
 public:
  explicit ScopedBorrow(BorrowFlag& flag) : flag_(&flag) { (flag_->*Acquire)(); }
  ~ScopedBorrow() { (flag_->*Release)(); }
  ScopedBorrow(const ScopedBorrow&) = delete;
  ScopedBorrow& operator=(const ScopedBorrow&) = delete;

 private:
  BorrowFlag* flag_;
};

using SharedBorrow = ScopedBorrow<&BorrowFlag::acquire_shared, &BorrowFlag::release_shared>;
using ExclusiveBorrow = ScopedBorrow<&BorrowFlag::acquire_exclusive, &BorrowFlag::release_exclusive>;

}  // namespace zelvorin::bind
