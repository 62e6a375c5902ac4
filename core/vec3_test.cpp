#include "core/vec3.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/constants.hpp"

namespace zelvorin::core {
namespace {

TEST(Vec3, CrossProductIsRightHanded) {
  const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  EXPECT_EQ(cross(x, y), z);
  EXPECT_EQ(cross(y, z), x);
  EXPECT_EQ(cross(z, x), y);
  EXPECT_EQ(cross(y, x), (Vec3{0, 0, -1}));
}

TEST(Vec3, AngleStaysAccurateNearParallelAndOpposite) {
  // The arccosine of the dot product would read 0 and π here: cos(1e-9) rounds to 1.
  const double eps = 1e-9;
  const Vec3 u{1, 0, 0};
  const Vec3 near{std::cos(eps), std::sin(eps), 0};
  const Vec3 far{-std::cos(eps), std::sin(eps), 0};
  EXPECT_NEAR(angle_between(u, near), eps, 1e-24);
  EXPECT_NEAR(angle_between(u, far), kPi - eps, 1e-15);
  EXPECT_EQ(angle_between(u, u), 0.0);
  EXPECT_NEAR(angle_between(u, Vec3{0, 3, 4}), kPi / 2, 1e-15);  // lengths play no part
}

TEST(Vec3, AngleFromEitherSideIsTheSameToTheBit) {
  // The cross product the other way round is its exact negation and the dot product the same,
  // so tables of pair angles may serve both orders.
  std::vector<Vec3> vectors = {{1, 0, 0}, {0, 0, -1}, {1e-300, 2e-300, 0}, {1, 1e-12, 0}, {-1, 1e-12, 3e-13},
                               {std::numeric_limits<double>::quiet_NaN(), 0, 1}, {0, 0, 0}};
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal;
  for (int k = 0; k < 200; ++k) vectors.push_back({normal(gen), normal(gen), normal(gen)});
  for (const Vec3& u : vectors) {
    for (const Vec3& v : vectors) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(angle_between(u, v)), std::bit_cast<std::uint64_t>(angle_between(v, u)));
    }
  }
}

}  // namespace
}  // namespace zelvorin::core
