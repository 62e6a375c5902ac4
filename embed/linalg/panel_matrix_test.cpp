#include "embed/linalg/panel_matrix.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "embed/linalg/parallel.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed::linalg {
namespace {

// Values over sixteen orders of magnitude and both signs, so that summing a row in any order
// other than ascending columns changes its bits.
double wide(SplitMix64& rng) {
  const double scale = std::ldexp(1.0, static_cast<int>(rng.next_index(54)) - 27);
  return (rng.next_f64() - 0.5) * scale;
}

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Row i of m times v, over the columns in ascending order from negative zero.
double row_times(const PanelMatrix& m, std::size_t i, const std::vector<double>& v) {
  double sum = -0.0;
  for (std::size_t j = 0; j < m.cols(); ++j) sum += m.at(i, j) * v[j];
  return sum;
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

// --- products -----------------------------------------------------------------------------------

// Both product paths give each row's sum over the columns in ascending order, to the bit, for
// matrices on either side of the parallel threshold and around the panel height; the repeated
// products follow one another with changing vectors as a power iteration's do.
TEST(PanelProducts, EveryProductIsEachRowSummedInColumnOrder) {
  struct Shape {
    std::size_t rows, cols;
  };
  for (Shape s : {Shape{1, 1}, Shape{31, 3}, Shape{33, 40}, Shape{64, 64}, Shape{400, 400}, Shape{455, 333},
                  Shape{1000, 150}}) {
    SplitMix64 rng(s.rows * 1000 + s.cols);
    PanelMatrix m(s.rows, s.cols);
    for (std::size_t i = 0; i < s.rows; ++i) {
      for (std::size_t j = 0; j < s.cols; ++j) m.at(i, j) = wide(rng);
    }
    PanelProducts products(m);
    for (int step = 0; step < 6; ++step) {
      std::vector<double> v(s.cols);
      for (double& x : v) x = wide(rng);
      std::vector<double> once(s.rows, 7.0), repeated(s.rows, 7.0);
      m.multiply(v, once);
      products.multiply(v, repeated);
      for (std::size_t i = 0; i < s.rows; ++i) {
        const std::uint64_t expected = bits(row_times(m, i, v));
        ASSERT_EQ(bits(once[i]), expected) << s.rows << "x" << s.cols << " step " << step << " row " << i;
        ASSERT_EQ(bits(repeated[i]), expected) << s.rows << "x" << s.cols << " step " << step << " row " << i;
      }
    }
  }
}

TEST(PanelProducts, WrongVectorLengthsAreContractFailures) {
  PanelMatrix m(40, 30);
  PanelProducts products(m);
  std::vector<double> v(30), out(40), short_v(29), short_out(39);
  EXPECT_ANY_THROW(products.multiply(short_v, out));
  EXPECT_ANY_THROW(products.multiply(v, short_out));
  EXPECT_ANY_THROW(m.multiply_panel(2, v, out));
}

}  // namespace
}  // namespace zelvorin::embed::linalg
