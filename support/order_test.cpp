/*
 * Tests the total-order helpers for doubles: sorting with NaN and signed zeros, the unsigned key
 * encoding, hit ranking with index tie-breaks, best-k selection and the upper median. It also
 * tests saturating_cast.
 */
#include "support/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "support/cast.hpp"

namespace zelvorin {
namespace {

TEST(TotalOrder, SortsNaNAndSignedZerosDeterministically) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Sorted, this reads -inf, -2, -0.0, +0.0, 1, 3, inf, NaN. The NaN landing last depends on
  // std::nan giving a positive NaN.
  std::vector<double> v{3.0, nan, -0.0, -inf, 0.0, 1.0, inf, -2.0};
  std::sort(v.begin(), v.end(), TotalLess{});
  EXPECT_EQ(v[0], -inf);
  EXPECT_EQ(v[1], -2.0);
  // -0.0 == 0.0 holds, so only signbit tells the two zeros apart.
  EXPECT_TRUE(std::signbit(v[2]) && v[2] == 0.0);
  EXPECT_TRUE(!std::signbit(v[3]) && v[3] == 0.0);
  EXPECT_EQ(v[6], inf);
  EXPECT_TRUE(std::isnan(v[7]));
  EXPECT_TRUE(total_greater(1.0, 0.5));
}

TEST(TotalOrderKey, KeysSortAsTheTotalOrderAndGiveTheSameBitsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double denormal = std::numeric_limits<double>::denorm_min();
  // -nan has its sign bit set, so it is the lowest value in the total order and has the smallest
  // key.
  const std::vector<double> values{-nan, -inf, -1e300, -2.0, -denormal, -0.0, 0.0, denormal, 0.5, 1e300, inf, nan};
  for (std::size_t a = 0; a < values.size(); ++a) {
    // The round trip must give back the same bits, not just an equal value, so NaN and both zeros
    // are checked exactly.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(from_total_order_key(total_order_key(values[a]))),
              std::bit_cast<std::uint64_t>(values[a]))
        << a;
    for (std::size_t b = 0; b < values.size(); ++b) {
      // Checks every ordered pair, so key order must match total_less in both directions.
      EXPECT_EQ(total_order_key(values[a]) < total_order_key(values[b]), total_less(values[a], values[b])) << a << " " << b;
    }
  }
}

TEST(BetterHit, LargerScoreByTotalOrderThenLowerIndex) {
  const double nan = std::nan("");
  struct Case {
    ScoredHit better, worse;
  };
  for (const Case& c : std::vector<Case>{
           {{9, 0.5}, {1, 0.25}},   // the score decides before the index
           {{1, 0.5}, {2, 0.5}},    // equal scores: the lower index
           {{4, 0.0}, {3, -0.0}},   // +0 above -0
           {{5, nan}, {0, 1e300}},  // a positive NaN tops every number
           {{0, -1e300}, {1, -nan}},
       }) {
    EXPECT_TRUE(better_hit(c.better, c.worse)) << c.better.first << " vs " << c.worse.first;
    EXPECT_FALSE(better_hit(c.worse, c.better)) << c.better.first << " vs " << c.worse.first;
  }
  // A hit is not better than itself, which keeps the order strict.
  EXPECT_FALSE(better_hit({3, 0.5}, {3, 0.5}));
}

TEST(BetterHit, KeepingTheBestKEqualsCuttingTheFullSort) {
  // Repeated scores and signed zeros, so the index tie-break decides many places.
  std::vector<ScoredHit> hits;
  // The scores (i*7)%5-2 cycle through -2 to 2, eight rows each; for example i=1 gives 0 and i=2
  // gives 2. Row 40 adds -0.0, which ranks just below every 0.0.
  for (std::size_t i = 0; i < 40; ++i) hits.emplace_back(i, static_cast<double>((i * 7) % 5) - 2.0);
  hits.emplace_back(40, -0.0);
  // Reversed so the input is not already in index order.
  std::reverse(hits.begin(), hits.end());
  std::vector<ScoredHit> full = hits;
  std::sort(full.begin(), full.end(), better_hit);
  // k of 0 keeps nothing, and 50 exceeds the 41 hits, so every hit is kept.
  for (std::size_t k : {0u, 1u, 9u, 41u, 50u}) {
    std::vector<ScoredHit> kept = hits;
    keep_best_hits(kept, k);
    std::vector<ScoredHit> want(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(k, 41)));
    EXPECT_EQ(kept, want) << k;
  }
}

// The element a total-order sort puts at size / 2, to the bit: the upper of the two middles, NaN
// and signed zeros in their total-order places.
TEST(TotalOrder, SelectUpperMedianIsTheSortedMiddle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> cases = {
      {5.0}, {2.0, 1.0}, {3.0, 1.0, 2.0, 4.0}, {0.0, -0.0}, {-0.0, 0.0, 0.0}, {nan, 1.0, 2.0}, {nan, nan, 1.0},
  };
  for (const std::vector<double>& c : cases) {
    std::vector<double> sorted = c;
    std::sort(sorted.begin(), sorted.end(), TotalLess{});
    std::vector<double> values = c;
    const double median = select_upper_median(values);
    // strong_order compares under the total order, so the sign of zero matters: {0.0, -0.0} must
    // give +0.0, the element at index 1.
    EXPECT_EQ(std::strong_order(median, sorted[c.size() / 2]), std::strong_ordering::equal) << c.size();
  }
}

// Out-of-range values clamp to the target's bounds and NaN gives 0. In-range values truncate
// toward zero, so -2.9 gives -2 and 255.9 gives 255.
TEST(SaturatingCast, ClampsOutOfRangeAndNaN) {
  EXPECT_EQ(saturating_cast<std::uint64_t>(-3.5), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  // 18446744073709551616.0 is 2^64, one past the largest uint64_t.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
}

}  // namespace
}  // namespace zelvorin
