/*
 * Replaces the global operator new and delete forms, plain and nothrow, to track live bytes, their
 * peak and the number of allocations, and to refuse requests above a set size. The test helpers
 * read these shared counters around a callable. RefuseAbove sets the size limit for its lifetime
 * and restores the previous one afterwards.
 */
#include "support/alloc_probe.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Usable sizes, so that a release subtracts exactly what its allocation added.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> allocation_count{0};
// 0 refuses nothing.
std::atomic<std::size_t> refuse_above{0};

// The limit is checked before malloc, so a refused request allocates nothing and counts nothing. A
// size of 0 becomes 1 byte, so new never returns null.
void* allocate(std::size_t size) {
  const std::size_t limit = refuse_above.load(std::memory_order_relaxed);
  if (limit != 0 && size > limit) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  // The usable size may exceed the request, and the live and peak counts use it.
  const std::size_t usable = malloc_usable_size(p);
  const std::size_t now = live_bytes.fetch_add(usable) + usable;
  std::size_t peak = peak_bytes.load();
  // On failure, compare_exchange_weak reloads peak, so concurrent allocations leave the largest
  // total.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  live_bytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
// The nothrow forms too (std::stable_sort's buffer uses them): under the address sanitizer an
// unreplaced one would allocate behind the probe's back and be freed through it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // A refusal by RefuseAbove or a malloc failure becomes nullptr instead of an exception.
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace zelvorin::testing {

std::size_t peak_bytes_while(const std::function<void()>& run) {
  const std::size_t before = live_bytes.load();
  // Resetting the peak makes the result a rise above the start. For example, 1000 bytes live at
  // the start, 1500 at the most and 1200 at the end returns 500.
  peak_bytes.store(before);
  run();
  return peak_bytes.load() - before;
}

std::size_t allocations_while(const std::function<void()>& run) {
  const std::size_t before = allocation_count.load();
  run();
  return allocation_count.load() - before;
}

// exchange keeps the previous limit so the destructor restores it, letting nested guards unwind in
// order.
RefuseAbove::RefuseAbove(std::size_t bytes) : previous_(refuse_above.exchange(bytes)) {}

RefuseAbove::~RefuseAbove() { refuse_above.store(previous_); }

}  // namespace zelvorin::testing
