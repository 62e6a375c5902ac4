/*
 * Checks unit_directions and PairAngles against coords::unit_direction and
 * coords::angular_distance, to the bit. The points include a repeat, the same direction at another
 * radius and a NaN position, and the tests also cover empty and one-point lists. Both PairAngles
 * accessors are compared for every pair.
 */
#include "core/directions.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/coords.hpp"
#include "core/sphere_test_points.hpp"

namespace zelvorin::core {
namespace {

// Bitwise equality makes a NaN match an identical NaN and tells +0 from -0, which == would not.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(PairAngles, EveryPairIsTheAngularDistanceToTheBit) {
  std::vector<SphericalPoint> points = testing::random_points(40, 3);
  points.push_back(points[5]);                                                  // a repeat: angle 0
  points.push_back({2.5, points[7].theta, points[7].phi});                      // another radius, same direction
  points.push_back({1.0, std::numeric_limits<double>::quiet_NaN(), 1.0});       // no direction at all
  const std::vector<Vec3> directions = unit_directions(points);
  const PairAngles angles(directions);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3 own(coords::unit_direction(points[i]));
    EXPECT_TRUE(same_bits(directions[i].x, own.x) && same_bits(directions[i].y, own.y) && same_bits(directions[i].z, own.z));
    // Row sizes shrink by one per row, and the last row is empty.
    ASSERT_EQ(angles.row(i).size(), points.size() - 1 - i);
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      const double expected = coords::angular_distance(points[i], points[j]);
      EXPECT_TRUE(same_bits(angles(i, j), expected)) << i << " " << j;
      // The row view and the (i, j) accessor must both reach the same packed slot, at offset j - i
      // - 1 within the row.
      EXPECT_TRUE(same_bits(angles.row(i)[j - i - 1], expected)) << i << " " << j;
    }
  }
}

TEST(UnitDirections, AreTheCoordinatesUnitDirections) {
  // A zero radius, an ordinary point and a NaN azimuth, each of which must match
  // coords::unit_direction exactly.
  const std::vector<SphericalPoint> points = {{0, 0, 0}, {2, 1.0, 2.0}, {1, std::numeric_limits<double>::quiet_NaN(), 1.0}};
  const std::vector<Vec3> directions = unit_directions(points);
  ASSERT_EQ(directions.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const CartesianPoint want = coords::unit_direction(points[i]);
    EXPECT_TRUE(same_bits(directions[i].x, want.x) && same_bits(directions[i].y, want.y) &&
                same_bits(directions[i].z, want.z))
        << "point " << i;
  }
}

TEST(PairAngles, NoPointsOrOneGiveNoPairs) {
  EXPECT_TRUE(unit_directions({}).empty());
  const std::vector<Vec3> one = unit_directions(testing::random_points(1, 1));
  // With one point, start_ has size 1, so row 0 has length 1 - 1 - 0 = 0.
  EXPECT_TRUE(PairAngles(one).row(0).empty());
}

}  // namespace
}  // namespace zelvorin::core
