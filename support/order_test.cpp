#include "support/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/cast.hpp"

namespace zelvorin {
namespace {

TEST(TotalOrder, SortsNaNAndSignedZerosDeterministically) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v{3.0, nan, -0.0, -inf, 0.0, 1.0, inf, -2.0};
  std::sort(v.begin(), v.end(), TotalLess{});
  EXPECT_EQ(v[0], -inf);
  EXPECT_EQ(v[1], -2.0);
  EXPECT_TRUE(std::signbit(v[2]) && v[2] == 0.0);
  EXPECT_TRUE(!std::signbit(v[3]) && v[3] == 0.0);
  EXPECT_EQ(v[6], inf);
  EXPECT_TRUE(std::isnan(v[7]));
  EXPECT_TRUE(total_greater(1.0, 0.5));
}

TEST(SaturatingCast, ClampsOutOfRangeAndNaN) {
  EXPECT_EQ(saturating_cast<std::uint64_t>(-3.5), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
}

}  // namespace
}  // namespace zelvorin
