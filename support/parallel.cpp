#include "support/parallel.hpp"

#include <algorithm>
#include <chrono>

#include <oneapi/tbb/task_arena.h>

namespace zelvorin::parallel {

namespace {

using Clock = std::chrono::steady_clock;

// How long a waiting thread spins before it blocks. The gaps between a power iteration's
// products are a microsecond or two, so a member spinning this long is there for the next round;
// a longer gap means the job is between phases (or the machine is busy) and a blocked thread
// costs nothing, where a spinning one takes a processor from other work.
constexpr auto kSpinFor = std::chrono::microseconds(5);
constexpr int kSpinsPerClockRead = 32;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() holds or kSpinFor has passed; whether it holds.
template <class Done>
bool spin_briefly(Done&& done) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    for (int i = 0; i < kSpinsPerClockRead; ++i) {
      if (done()) return true;
      pause();
    }
    if (Clock::now() - start >= kSpinFor) return done();
  }
}

}  // namespace

Crew::Crew(std::size_t count, std::size_t members)
    : count_(count),
      members_(std::max<std::size_t>(
          1, std::min({members, count, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())}))),
      slots_(new Slot[count]) {
  for (std::size_t m = 1; m < members_; ++m) workers_.run([this, m] { serve(m); });
}

Crew::~Crew() {
  if (members_ == 1) return;
  stopping_.store(true);
  epoch_.fetch_add(1);
  epoch_.notify_all();
  workers_.wait();
}

void Crew::run(Thunk thunk, void* context) {
  if (members_ == 1) {
    for (std::size_t i = 0; i < count_; ++i) thunk(context, i);
    return;
  }
  thunk_.store(thunk, std::memory_order_relaxed);
  context_.store(context, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  const std::uint32_t epoch = epoch_.load(std::memory_order_relaxed) + 1;
  // Sequentially consistent with the sleepers count: either this store is seen by a worker about
  // to sleep, or its registration is seen here and it is woken.
  epoch_.store(epoch);
  if (sleepers_.load() != 0) epoch_.notify_all();
  work(0, epoch);
  // Every item is claimed by now; those still running end without help from this thread, and
  // the one that finishes last wakes it.
  const auto all_done = [&] { return done_epoch_.load(std::memory_order_acquire) == epoch; };
  if (spin_briefly(all_done)) return;
  // Sequentially consistent with the last finisher's store: either it sees this thread waiting
  // and wakes it, or this thread sees its store and does not sleep.
  caller_waiting_.store(true);
  for (std::uint32_t seen = done_epoch_.load(); seen != epoch; seen = done_epoch_.load()) done_epoch_.wait(seen);
  caller_waiting_.store(false, std::memory_order_relaxed);
}

bool Crew::claim(std::size_t item, std::uint32_t epoch) {
  // Every round claims every item, so an item still free this round carries the last epoch. A
  // stale worker, still on an earlier round, finds none it can take.
  std::atomic<std::uint32_t>& claimed = slots_[item].claimed;
  std::uint32_t expected = epoch - 1;
  if (claimed.load(std::memory_order_relaxed) != expected) return false;
  return claimed.compare_exchange_strong(expected, epoch, std::memory_order_acq_rel, std::memory_order_relaxed);
}

void Crew::work(std::size_t member, std::uint32_t epoch) {
  const Thunk thunk = thunk_.load(std::memory_order_relaxed);
  void* const context = context_.load(std::memory_order_relaxed);
  const auto run_if_claimed = [&](std::size_t item) {
    if (!claim(item, epoch)) return;
    thunk(context, item);
    // The last to finish publishes the round (its read-modify-write carries every earlier
    // finisher's writes) and wakes the caller if it blocked.
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 != count_) return;
    done_epoch_.store(epoch);
    if (caller_waiting_.load()) done_epoch_.notify_one();
  };
  const auto first = [&](std::size_t m) { return m * count_ / members_; };
  const bool forward = (epoch & 1) != 0;
  // Our own block, then the others' from the end their owners reach last.
  for (std::size_t k = 0; k < members_; ++k) {
    const std::size_t m = (member + k) % members_;
    const std::size_t lo = first(m), hi = first(m + 1);
    const bool up = k == 0 ? forward : !forward;
    for (std::size_t j = 0; j < hi - lo; ++j) run_if_claimed(up ? lo + j : hi - 1 - j);
  }
}

std::uint32_t Crew::await_epoch(std::uint32_t seen) {
  std::uint32_t epoch = seen;
  const auto changed = [&] {
    epoch = epoch_.load(std::memory_order_acquire);
    return epoch != seen;
  };
  if (spin_briefly(changed)) return epoch;
  for (;;) {
    sleepers_.fetch_add(1);
    epoch_.wait(seen);
    sleepers_.fetch_sub(1);
    if (changed()) return epoch;
  }
}

void Crew::serve(std::size_t member) {
  std::uint32_t seen = 0;
  for (;;) {
    seen = await_epoch(seen);
    if (stopping_.load()) return;
    work(member, seen);
  }
}

}  // namespace zelvorin::parallel
