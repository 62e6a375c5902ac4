/*
 * Checks the point constructors and error text: which kind each bad argument yields, the exact
 * message strings, which argument wins when several are bad, and how NaN, infinity and signed zero
 * fall at the bounds.
 */
#include "core/point.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"

namespace zelvorin::core {
namespace {

const double kNaN = std::nan("");

TEST(SphericalPoint, ValidatesInOrderWithFixedMessages) {
  auto radius = SphericalPoint::create(-1, 0, 0);
  ASSERT_FALSE(radius);
  EXPECT_EQ(radius.error().kind(), CoreError::Kind::InvalidRadius);
  EXPECT_EQ(radius.error().message(), "invalid radius -1: must be >= 0");

  // A theta of exactly kTwoPi is rejected, and its message prints the value at full round-trip
  // precision.
  auto theta = SphericalPoint::create(1, kTwoPi, 0);
  ASSERT_FALSE(theta);
  EXPECT_EQ(theta.error().message(), "invalid theta 6.283185307179586: must be in [0, 2\u03c0)");

  auto phi = SphericalPoint::create(1, 0, -0.5);
  ASSERT_FALSE(phi);
  EXPECT_EQ(phi.error().message(), "invalid phi -0.5: must be in [0, \u03c0]");

  // The radius is checked first even when every value is bad.
  EXPECT_EQ(SphericalPoint::create(-2, -1, 9).error().kind(), CoreError::Kind::InvalidRadius);
}

TEST(SphericalPoint, BoundsAndSpecialValues) {
  EXPECT_TRUE(SphericalPoint::create(1, 0, kPi));
  // NaN and infinite radii pass because r < 0 is false for them, while NaN angles fail the negated
  // range tests.
  EXPECT_TRUE(SphericalPoint::create(kNaN, 0, 0));
  EXPECT_TRUE(SphericalPoint::create(INFINITY, 0, 0));
  EXPECT_FALSE(SphericalPoint::create(1, kNaN, 0));
  EXPECT_FALSE(SphericalPoint::create(1, 0, kNaN));
  // -0.0 - 1e-300 is -1e-300, just below zero, so it fails; -0.0 compares equal to 0 and passes
  // below.
  EXPECT_FALSE(SphericalPoint::create(1, -0.0 - 1e-300, 0));
  EXPECT_TRUE(SphericalPoint::create(0, -0.0, -0.0));
}

TEST(GeoPoint, ValidatesInOrderWithFixedMessages) {
  EXPECT_TRUE(GeoPoint::create(90, -180, 0));
  EXPECT_TRUE(GeoPoint::create(0, 0, kNaN));
  EXPECT_EQ(GeoPoint::create(90.5, 0, 0).error().message(), "invalid latitude 90.5: must be in [-90, 90]");
  EXPECT_EQ(GeoPoint::create(0, 180.25, 0).error().message(),
            "invalid longitude 180.25: must be in [-180, 180]");
  EXPECT_EQ(GeoPoint::create(0, 0, -0.5).error().message(), "invalid altitude -0.5: must be >= 0");
  // A NaN latitude is rejected and printed as NaN, and an infinite longitude is printed as -inf.
  EXPECT_EQ(GeoPoint::create(kNaN, 0, 0).error().message(), "invalid latitude NaN: must be in [-90, 90]");
  EXPECT_EQ(GeoPoint::create(0, -INFINITY, 0).error().message(),
            "invalid longitude -inf: must be in [-180, 180]");
}

TEST(CoreError, DimensionMismatchMessageAndDebugText) {
  CoreError e = CoreError::dimension_mismatch(3, 4);
  EXPECT_EQ(e.message(), "vector length mismatch: expected 3, got 4");
  EXPECT_EQ(e.debug(), "DimensionMismatch { expected: 3, actual: 4 }");
}

}  // namespace
}  // namespace zelvorin::core
