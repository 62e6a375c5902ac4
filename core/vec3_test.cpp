#include "core/vec3.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace zelvorin::core
