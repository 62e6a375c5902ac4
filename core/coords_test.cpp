#include "core/coords.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/constants.hpp"

namespace zelvorin::coords {
namespace {

using core::kPi;
using core::kTwoPi;

TEST(CartesianToSpherical, EdgeCases) {
  struct Case {
    CartesianPoint in;
    SphericalPoint out;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 0, 0}, {0, 0, 0}},
           {{1e-17, 0, 0}, {0, 0, 0}},
           {{0, 0, -1}, {1, 0, kPi}},
           {{-1, -0.0, 0}, {1, kPi, kPi / 2}},
           {{1, -1e-20, 0}, {1, kTwoPi, kPi / 2}},  // -ε wraps to exactly 2π
           {{0, 0, 2}, {2, 0, 0}},
       }) {
    SphericalPoint s = cartesian_to_spherical(c.in);
    EXPECT_EQ(s.r, c.out.r);
    EXPECT_EQ(s.theta, c.out.theta);
    EXPECT_EQ(s.phi, c.out.phi);
  }
}

TEST(CartesianToSpherical, RoundTripsThroughCartesianForm) {
  for (double theta : {0.1, 1.0, 3.0, 5.5}) {
    for (double phi : {0.2, 1.5, 2.9}) {
      SphericalPoint p{2.5, theta, phi};
      SphericalPoint q = cartesian_to_spherical(spherical_to_cartesian(p));
      EXPECT_NEAR(q.r, 2.5, 1e-12);
      EXPECT_NEAR(q.theta, theta, 1e-12);
      EXPECT_NEAR(q.phi, phi, 1e-12);
    }
  }
}

TEST(AngularDistance, IgnoresRadiiAndStaysAccurateAtTheExtremes) {
  EXPECT_EQ(angular_distance({3, 1.2, 0.7}, {0.5, 1.2, 0.7}), 0.0);
  EXPECT_DOUBLE_EQ(angular_distance({1, 0, 0}, {5, 0, kPi}), kPi);
  EXPECT_DOUBLE_EQ(angular_distance({2, 0, 0}, {5, 0, kPi / 2}), kPi / 2);
  // Tiny separations survive where acos of the dot product would round to 0.
  EXPECT_NEAR(angular_distance({1, 0, kPi / 2}, {1, 1e-9, kPi / 2}), 1e-9, 1e-20);
}

TEST(GreatCircleAndChord, ScaleAndIncludeRadii) {
  EXPECT_DOUBLE_EQ(great_circle_distance({1, 0, 0}, {1, 0, kPi / 2}, 6371), 6371 * kPi / 2);
  EXPECT_DOUBLE_EQ(chord_distance({1, 0, 0}, {1, 0, kPi}), 2.0);
  EXPECT_DOUBLE_EQ(chord_distance({1, 0, 0}, {3, 0, 0}), 2.0);
}

TEST(Slerp, EdgeCases) {
  SphericalPoint mid = slerp({1, 0, kPi / 2}, {1, kPi / 2, kPi / 2}, 0.5);
  EXPECT_NEAR(mid.r, 1, 1e-15);
  EXPECT_NEAR(mid.theta, kPi / 4, 1e-15);
  EXPECT_NEAR(mid.phi, kPi / 2, 1e-15);

  SphericalPoint past = slerp({1, 0, kPi / 2}, {3, kPi / 2, kPi / 2}, 2);
  EXPECT_NEAR(past.theta, kPi / 2, 1e-15);
  EXPECT_NEAR(past.r, 1, 1e-15);

  SphericalPoint same = slerp({7, 0.3, 1.1}, {2, 0.3, 1.1}, 0.4);
  EXPECT_EQ(same.r, 1);
  EXPECT_EQ(same.theta, 0.3);
  EXPECT_EQ(same.phi, 1.1);

  // Antipodes fix no plane: the path turns towards +z, so the midpoint is the north pole.
  SphericalPoint pole = slerp({1, 0, kPi / 2}, {1, kPi, kPi / 2}, 0.5);
  EXPECT_NEAR(pole.r, 1, 1e-15);
  EXPECT_NEAR(pole.phi, 0, 1e-7);
  EXPECT_TRUE(std::isnan(slerp({1, 0, 1}, {1, 1, 1}, std::nan("")).r));
}

TEST(CosineSimilarity, EdgeCases) {
  std::vector<double> a{1, 0}, zero{0, 0}, two{1, 2}, three{1, 2, 3}, same{1.1, 1.1};
  EXPECT_EQ(cosine_similarity(a, zero).value(), 0.0);
  EXPECT_EQ(cosine_similarity({}, {}).value(), 0.0);
  EXPECT_EQ(cosine_similarity(same, same).value(), 1.0);  // 1.0000000000000002 is clamped
  auto mismatch = cosine_similarity(two, three);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "vector length mismatch: expected 2, got 3");
  std::vector<double> nan{std::nan(""), 1};
  EXPECT_TRUE(std::isnan(cosine_similarity(nan, a).value()));
}

// A vector whose squares overflow or underflow is measured at its own scale, so scaling either
// vector keeps the cosine, as long as the true product of the two lengths clears 2^-52; below
// that the pair is near zero and gives 0, whether or not the squares underflow.
TEST(CosineSimilarity, ScaledVectorsKeepTheirCosineUntilTheProductOfLengthsIsNearZero) {
  const std::vector<double> a{1, 2, -2}, b{2, -1, 2};  // lengths 3 and 3, cosine -4/9
  const auto scaled = [](std::vector<double> v, double factor) {
    for (double& x : v) x *= factor;
    return v;
  };
  for (const double fa : {1.0, 1e200, 1e-200, 1e300, 1e-20}) {
    for (const double fb : {1.0, 1e200, 1e-200, 1e-300, 1e-20}) {
      // 9 · fa · fb, the true product of the lengths, compared with 2^-52 by its logarithm.
      const bool near_zero = std::log10(9.0) + std::log10(fa) + std::log10(fb) < std::log10(core::kNearZero);
      EXPECT_NEAR(cosine_similarity(scaled(a, fa), scaled(b, fb)).value(), near_zero ? 0.0 : -4.0 / 9.0, 1e-15)
          << fa << " " << fb;
    }
  }
  EXPECT_EQ(cosine_similarity(std::vector<double>{1e300, 1e300}, std::vector<double>{1e300, 1e300}).value(), 1.0);
  EXPECT_EQ(cosine_similarity(std::vector<double>{1e200, 0}, std::vector<double>{0, 0}).value(), 0.0);
  // Short as they stand (their squares still normal): the product of the lengths is below 2^-52.
  EXPECT_EQ(cosine_similarity(std::vector<double>{1e-10, 0}, std::vector<double>{1e-10, 0}).value(), 0.0);
  // Short as they stand, but beside a row whose squares overflow: the product is far above it.
  EXPECT_EQ(cosine_similarity(std::vector<double>{1e-10, 0}, std::vector<double>{1e200, 0}).value(), 1.0);
}

TEST(Geographic, ConversionsFoldAndClamp) {
  SphericalPoint west = geo_to_spherical({0, -90, 0});
  EXPECT_NEAR(west.theta, 3 * kPi / 2, 1e-15);
  EXPECT_NEAR(west.phi, kPi / 2, 1e-15);
  EXPECT_EQ(geo_to_spherical({0, 180, 0}).theta, kPi);
  EXPECT_EQ(geo_to_spherical({0, -180, 0}).theta, kPi);

  GeoPoint g = spherical_to_geo({1, 3 * kPi / 2, kPi / 2});
  EXPECT_NEAR(g.lat, 0, 1e-12);
  EXPECT_NEAR(g.lon, -90, 1e-12);
  EXPECT_EQ(g.alt, 0);
  GeoPoint pole = spherical_to_geo({0.5, 0, 0});
  EXPECT_EQ(pole.lat, 90);
  EXPECT_EQ(pole.alt, 0);
  EXPECT_EQ(spherical_to_geo({1, kPi, 1}).lon, 180);
  EXPECT_EQ(spherical_to_geo({std::nan(""), 0, 0}).alt, 0);
}

TEST(CartesianHelpers, MagnitudeAndNormalize) {
  EXPECT_EQ(magnitude({3, 4, 0}), 5);
  CartesianPoint n = normalize({3, 4, 0});
  EXPECT_DOUBLE_EQ(n.x, 0.6);
  EXPECT_DOUBLE_EQ(n.y, 0.8);
  for (CartesianPoint tiny : {CartesianPoint{0, 0, 0}, CartesianPoint{1e-17, 0, 0}}) {
    CartesianPoint z = normalize(tiny);
    EXPECT_EQ(z.x, 0);
    EXPECT_EQ(z.y, 0);
    EXPECT_EQ(z.z, 0);
  }
}

// Lengths taken from three coordinates are true at every size: a point whose squares overflow
// or underflow keeps its length, its direction and its angles. (3, 4, 0) and the near-zero
// points keep the answers they always had.
TEST(CartesianHelpers, LengthsHoldAtEverySize) {
  const double kHuge = 1.5e308;
  struct Case {
    CartesianPoint in;
    double magnitude;
    CartesianPoint unit;
    SphericalPoint spherical;
  };
  const double h = 1 / std::sqrt(2.0);
  for (const Case& c : std::vector<Case>{
           {{3, 4, 0}, 5, {0.6, 0.8, 0}, {5, std::atan2(4.0, 3.0), kPi / 2}},
           {{1e-17, 0, 0}, 1e-17, {0, 0, 0}, {0, 0, 0}},
           {{0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
           {{1e-170, 0, 0}, 1e-170, {0, 0, 0}, {0, 0, 0}},  // squares underflow: near zero still
           {{1e200, 1e200, 0}, std::sqrt(2.0) * 1e200, {h, h, 0}, {std::sqrt(2.0) * 1e200, kPi / 4, kPi / 2}},
           {{1e200, 0, 1e200}, std::sqrt(2.0) * 1e200, {h, 0, h}, {std::sqrt(2.0) * 1e200, 0, kPi / 4}},
           {{kHuge, 0, 0}, kHuge, {1, 0, 0}, {kHuge, 0, kPi / 2}},
           {{0, 0, -kHuge}, kHuge, {0, 0, -1}, {kHuge, 0, kPi}},
           // Longer than the largest double: the length is infinite, the direction is not.
           {{kHuge, 0, kHuge}, INFINITY, {h, 0, h}, {INFINITY, 0, kPi / 4}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.in.x << ", " << c.in.y << ", " << c.in.z);
    EXPECT_DOUBLE_EQ(magnitude(c.in), c.magnitude);
    const CartesianPoint unit = normalize(c.in);
    EXPECT_DOUBLE_EQ(unit.x, c.unit.x);
    EXPECT_DOUBLE_EQ(unit.y, c.unit.y);
    EXPECT_DOUBLE_EQ(unit.z, c.unit.z);
    const SphericalPoint s = cartesian_to_spherical(c.in);
    EXPECT_DOUBLE_EQ(s.r, c.spherical.r);
    EXPECT_DOUBLE_EQ(s.theta, c.spherical.theta);
    EXPECT_DOUBLE_EQ(s.phi, c.spherical.phi);
  }
}

// Scaled by a power of two, a point keeps its answers to the bit: the length scales exactly and
// the direction and angles do not move, whether the squares hold or overflow.
TEST(CartesianHelpers, PowerOfTwoScalesKeepTheBits) {
  for (const CartesianPoint p : {CartesianPoint{3, 4, 0}, CartesianPoint{-0.3, 0.5, 0.7}, CartesianPoint{1, -2, 1e-3}}) {
    const double len = magnitude(p);
    const CartesianPoint unit = normalize(p);
    const SphericalPoint s = cartesian_to_spherical(p);
    for (int e : {60, 540, 900, 1020}) {
      SCOPED_TRACE(e);
      const CartesianPoint q{std::ldexp(p.x, e), std::ldexp(p.y, e), std::ldexp(p.z, e)};
      EXPECT_EQ(magnitude(q), std::ldexp(len, e));
      EXPECT_EQ(normalize(q), unit);
      const SphericalPoint t = cartesian_to_spherical(q);
      EXPECT_EQ(t, (SphericalPoint{std::ldexp(s.r, e), s.theta, s.phi}));
    }
  }
}

}  // namespace
}  // namespace zelvorin::coords
