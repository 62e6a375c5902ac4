#pragma once
// Index-addressed parallel loops on oneTBB. Every block writes only its own slots, so the
// result is the same whichever thread runs it and however the range is split; small jobs stay
// on the calling thread, where waking the pool would cost more than it saves.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

namespace zelvorin::parallel {

// Below about this many inner-loop steps (multiply-adds and the like) a job runs serially.
inline constexpr std::size_t kParallelWork = std::size_t{1} << 17;

// body(begin, end) over [0, count), in blocks of at least `grain` indices; `work` is the
// caller's estimate of the whole job's inner-loop steps.
template <class Body>
void for_blocks(std::size_t count, std::size_t grain, std::size_t work, Body&& body) {
  if (count == 0) return;
  if (work < kParallelWork) {
    body(std::size_t{0}, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// item(i) for every i in [0, count): on the pool when `on_pool`, else in order on this thread.
// For callers that decide by a threshold of their own.
template <class Item>
void for_each_index(std::size_t count, bool on_pool, const Item& item) {
  if (on_pool) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) item(i);
    });
  } else {
    for (std::size_t i = 0; i < count; ++i) item(i);
  }
}

// slot(i) for every i in [0, count) as for_blocks runs them; if any throw, rethrows the exception
// of the lowest index that threw, the one a serial run would have met first. A block stops at its
// first failure: nothing after it in the block could come first.
template <class Slot>
void for_slots(std::size_t count, std::size_t grain, std::size_t work, Slot&& slot) {
  std::vector<std::exception_ptr> failures(count);
  for_blocks(count, grain, work, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      try {
        slot(i);
      } catch (...) {
        failures[i] = std::current_exception();
        return;
      }
    }
  });
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// A crew for a job made of many short rounds over the same `count` items, such as the
// products of a power iteration: starting pool tasks for every round costs tens of
// microseconds, so the crew's workers stay with it between rounds until it is destroyed. A
// waiting member (the caller too) spins for a few microseconds, about the usual gap between
// rounds, then blocks until it is woken, so an idle crew takes no processor from other work.
//
// Member m (the calling thread is member 0) owns the same block of items every round and takes
// it in alternating directions, so the items it touched last, still in its cache, come first.
// Each item is claimed before it runs, so a member that is late or never scheduled holds up
// nobody: the others, the caller included, take its items. Every item runs exactly once per
// round, on whichever thread claims it, so the round's result cannot depend on the schedule
// as long as items write only their own slots.
class Crew {
 public:
  // At most `members` members (capped by `count` and by the calling arena's concurrency); with
  // one member every round runs on the calling thread and no task is started.
  Crew(std::size_t count, std::size_t members);
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  // Stops the workers and waits for their tasks to end.
  ~Crew();

  std::size_t members() const { return members_; }
  std::size_t count() const { return count_; }

  // item(i) once for every i in [0, count); returns when all have finished. Not reentrant.
  template <class Item>
  void round(Item&& item) {
    using F = std::remove_reference_t<Item>;
    run(+[](void* f, std::size_t i) { (*static_cast<F*>(f))(i); }, std::addressof(item));
  }

 private:
  using Thunk = void (*)(void*, std::size_t);

  void run(Thunk thunk, void* context);
  void serve(std::size_t member);
  void work(std::size_t member, std::uint32_t epoch);
  bool claim(std::size_t item, std::uint32_t epoch);
  // Waits until the epoch differs from `seen`, returns it.
  std::uint32_t await_epoch(std::uint32_t seen);

  struct alignas(64) Slot {
    std::atomic<std::uint32_t> claimed{0};
  };

  std::size_t count_;
  std::size_t members_;
  std::unique_ptr<Slot[]> slots_;
  // The round being run; read by workers only after they see its epoch, and a stale reader's
  // claims all fail, so relaxed atomics suffice.
  std::atomic<Thunk> thunk_{nullptr};
  std::atomic<void*> context_{nullptr};
  alignas(64) std::atomic<std::uint32_t> epoch_{0};
  alignas(64) std::atomic<std::size_t> finished_{0};
  // The last round all of whose items have finished, and whether the caller blocks on it.
  alignas(64) std::atomic<std::uint32_t> done_epoch_{0};
  std::atomic<bool> caller_waiting_{false};
  alignas(64) std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<bool> stopping_{false};
  tbb::task_group workers_;
};

}  // namespace zelvorin::parallel
