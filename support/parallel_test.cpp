#include "support/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace zelvorin::parallel {
namespace {

// --- slots with failures ------------------------------------------------------------------------

// Whichever slots throw, on the pool or not, the failure that comes out is the one of the lowest
// index, as in a serial run, and every slot before it has run.
TEST(ForSlots, RethrowsTheFailureASerialRunMeetsFirst) {
  struct Case {
    std::size_t count;
    std::size_t work;
    std::vector<std::size_t> failing;
  };
  const Case cases[] = {
      {10, 0, {3}},
      {10, 0, {7, 2, 9}},
      {5000, kParallelWork, {4999}},
      {5000, kParallelWork, {4000, 17, 2500}},
      {5000, kParallelWork, {0, 1, 2, 3, 4999}},
  };
  for (const Case& c : cases) {
    const std::size_t first = *std::min_element(c.failing.begin(), c.failing.end());
    std::vector<int> ran(c.count, 0);
    try {
      for_slots(c.count, 1, c.work, [&](std::size_t i) {
        if (std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end()) {
          throw std::runtime_error(std::to_string(i));
        }
        ran[i] = 1;
      });
      ADD_FAILURE() << "no failure came out of " << c.count << " slots";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::to_string(first)) << c.count << " slots";
    }
    for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(ran[i], 1) << "slot " << i << " of " << c.count;
  }
}

TEST(ForSlots, RunsEverySlotOnceWhenNoneFails) {
  for (std::size_t work : {std::size_t{0}, kParallelWork}) {
    std::vector<std::atomic<int>> runs(3000);
    for_slots(runs.size(), 16, work, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (const std::atomic<int>& r : runs) ASSERT_EQ(r.load(), 1);
  }
}

// --- the crew ---------------------------------------------------------------------------------

// Runs `rounds` rounds and counts how often each item ran in each of them.
std::vector<int> item_runs(Crew& crew, int rounds) {
  std::vector<std::atomic<int>> runs(crew.count() * static_cast<std::size_t>(rounds));
  for (int r = 0; r < rounds; ++r) {
    crew.round([&](std::size_t i) { runs[static_cast<std::size_t>(r) * crew.count() + i].fetch_add(1); });
  }
  return std::vector<int>(runs.begin(), runs.end());
}

TEST(Crew, EveryItemRunsOncePerRoundWhateverTheMembersAndCounts) {
  for (std::size_t members : {1u, 2u, 3u, 8u, 64u}) {
    for (std::size_t count : {0u, 1u, 2u, 7u, 63u, 200u}) {
      Crew crew(count, members);
      EXPECT_GE(crew.members(), 1u);
      EXPECT_LE(crew.members(), std::max<std::size_t>(count, 1));
      for (int runs : item_runs(crew, 50)) ASSERT_EQ(runs, 1) << members << " members, " << count << " items";
    }
  }
}

TEST(Crew, MembersAreCappedByTheCallingArena) {
  tbb::task_arena arena(2);
  arena.execute([] {
    Crew crew(63, 8);
    EXPECT_EQ(crew.members(), 2u);
  });
}

// The only pool thread of a two-thread arena is held elsewhere, so the crew's other member never
// starts while the rounds run: the calling thread must take every item itself, and the crew must
// still end once that thread is released.
TEST(Crew, AMemberThatNeverStartsHoldsUpNobody) {
  // The holder needs a pool thread of its own; a process held to one processor has none.
  if (tbb::info::default_concurrency() < 2) GTEST_SKIP() << "needs two processors";
  tbb::task_arena arena(2);
  arena.execute([] {
    std::atomic<bool> started{false}, release{false};
    tbb::task_group holder;
    holder.run([&] {
      started = true;
      while (!release) std::this_thread::yield();
    });
    while (!started) std::this_thread::yield();
    {
      Crew crew(9, 2);
      ASSERT_EQ(crew.members(), 2u);
      const std::thread::id caller = std::this_thread::get_id();
      std::atomic<int> elsewhere{0};
      for (int r = 0; r < 20; ++r) {
        crew.round([&](std::size_t) {
          if (std::this_thread::get_id() != caller) ++elsewhere;
        });
      }
      EXPECT_EQ(elsewhere.load(), 0);
      release = true;
    }
    holder.wait();
  });
}

// Workers that fell asleep between rounds (a long pause in the job) wake for the next one.
TEST(Crew, RoundsAfterALongPauseStillRunEveryItem) {
  Crew crew(16, 4);
  for (int pause = 0; pause < 3; ++pause) {
    for (int runs : item_runs(crew, 3)) ASSERT_EQ(runs, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Items that outlast the members' brief spinning, so that the caller blocks: each round returns
// only once its last item has ended, with every item's write in place, and the next round
// still runs every item.
TEST(Crew, RoundsWhoseItemsOutlastTheSpinReturnWhenTheLastEnds) {
  for (std::size_t members : {2u, 4u}) {
    Crew crew(8, members);
    for (int r = 0; r < 20; ++r) {
      std::vector<int> written(crew.count(), 0);
      crew.round([&](std::size_t i) {
        if ((i + static_cast<std::size_t>(r)) % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        written[i] += r + 1;
      });
      for (int w : written) ASSERT_EQ(w, r + 1) << members << " members, round " << r;
    }
  }
}

}  // namespace
}  // namespace zelvorin::parallel
