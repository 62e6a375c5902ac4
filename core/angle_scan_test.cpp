/*
 * Checks that nearest_by_angle and WithinAngle give exactly what measuring every point with
 * coords::angular_distance gives, to the bit and in the same order. corpora() builds point sets
 * and queries aimed at the hard cases: near-parallel and near-antipodal clusters, exact
 * duplicates, odd radii and angles, and non-finite positions. Each test turns a corpus into
 * directions once with unit_directions, then compares the scans with the reference functions for
 * many values of k, both argument orders and many angles.
 */
#include "core/angle_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/sphere_test_points.hpp"
#include "support/order.hpp"

namespace zelvorin::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The straightforward computations the scans must reproduce ----

// Every point measured with angular_distance, the query as the given argument, stably sorted
// under the total order, cut to k.
std::vector<AngleHit> reference_nearest(const SphericalPoint& query, const std::vector<SphericalPoint>& points,
                                        std::size_t k, QueryArgument query_is) {
  std::vector<AngleHit> all;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The argument order follows query_is, because a NaN angle keeps the sign of the operand it
    // came from.
    all.push_back({i, query_is == QueryArgument::First ? coords::angular_distance(query, points[i])
                                                       : coords::angular_distance(points[i], query)});
  }
  // A stable sort keeps equal angles in list order, which the scan must reproduce for duplicates.
  std::stable_sort(all.begin(), all.end(),
                   [](const AngleHit& a, const AngleHit& b) { return total_less(a.angle, b.angle); });
  // Cuts only when there are more than k hits: k = 0 empties the list, and a k at or above the
  // count keeps all of it.
  if (all.size() > k) all.resize(k);
  return all;
}

// Both a NaN distance and a NaN angle fail the <= test and give nothing.
std::optional<double> reference_within(const SphericalPoint& query, const SphericalPoint& point, double angle) {
  const double d = coords::angular_distance(query, point);
  if (d <= angle) return d;
  return std::nullopt;
}

// Comparing bits tells +0 from -0 and one NaN from another, which == would not.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

void expect_same_hits(const std::vector<AngleHit>& got, const std::vector<AngleHit>& want) {
  // ASSERT stops here on a size mismatch, so the loop never indexes past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].index, want[i].index) << "rank " << i;
    EXPECT_EQ(bits(got[i].angle), bits(want[i].angle)) << "rank " << i << ": " << got[i].angle << " vs " << want[i].angle;
  }
}

// ---- The corpora ----

SphericalPoint on_sphere(double theta, double phi) { return {1, theta, phi}; }

// Points within `spread` radians of (theta, phi), in a fixed pseudo-random order.
std::vector<SphericalPoint> cluster(double theta, double phi, double spread, std::size_t n) {
  std::vector<SphericalPoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The fractional parts lie in [0, 1), so each offset lies within spread/2 of the centre; for i
    // = 0, a = fmod(0.618033988749895 * 3, 1) ≈ 0.854, an offset of about 0.354 · spread.
    const double a = std::fmod(0.618033988749895 * static_cast<double>(i * 7 + 3), 1.0);
    const double b = std::fmod(0.414213562373095 * static_cast<double>(i * 11 + 5), 1.0);
    out.push_back(on_sphere(theta + spread * (a - 0.5), phi + spread * (b - 0.5)));
  }
  return out;
}

struct Corpus {
  std::string name;
  std::vector<SphericalPoint> points;
  std::vector<SphericalPoint> queries;
};

std::vector<Corpus> corpora() {
  std::vector<Corpus> out;
  const std::vector<SphericalPoint> uniform = testing::random_points(400, 11);
  // uniform[0] as a query sits exactly on a point (angle 0); the other queries include both poles.
  out.push_back({"uniform", uniform, {uniform[0], on_sphere(1.0, 1.0), on_sphere(0, 0), on_sphere(0, kPi)}});

  // Directions so nearly parallel that their dot products round to 1 or a neighbour of it,
  // out of step with the angles atan2 still tells apart.
  out.push_back({"near-parallel", cluster(0.7, 1.1, 4e-8, 300), {on_sphere(0.7, 1.1), on_sphere(0.7 + 1e-8, 1.1)}});
  // The query lies opposite this cluster, so the angles are near π and the dot products are near
  // -1.
  out.push_back({"tight around the antipode", cluster(0.7 + kPi, kPi - 1.1, 4e-8, 300), {on_sphere(0.7, 1.1)}});

  // Exact duplicates in runs and scattered, so that ties decide the order.
  std::vector<SphericalPoint> duplicates;
  const std::vector<SphericalPoint> spots = {on_sphere(0.4, 0.1), on_sphere(1.2, 2.0), on_sphere(2.5, 1.0),
                                             on_sphere(0.41, 0.1)};
  // Spots are picked in an uneven pattern, so i = 0, 1, 2, 3 take spots 0, 2, 2, 0; spots 0 and 3
  // differ by only 0.01 in theta.
  for (std::size_t i = 0; i < 120; ++i) duplicates.push_back(spots[(i * i + i / 5) % spots.size()]);
  out.push_back({"duplicates", duplicates, {on_sphere(0.4, 0.1), on_sphere(1.0, 1.0), spots[2]}});

  // Radii play no part: zero and varied radii, poles (where theta is free) and angles far
  // outside their ranges.
  std::vector<SphericalPoint> odd = {{0, 0, 0},        {0, 1.0, 1.0},        {5, 0.3, 0},          {2, 4.0, 0},
                                     {1, 0, kPi},      {1, 2.0, kPi},        {1, 1e6, 3.0},        {1, -7.5, 40.0},
                                     {0.5, 1.0, 1.0},  {3, 1.0, 1.0},        {1, kTwoPi, kPi / 2}, {1, 0, kPi / 2}};
  for (std::size_t i = 0; i < 40; ++i) odd.push_back(uniform[i]);
  out.push_back({"radii, poles, wide angles", odd, {on_sphere(1.0, 1.0), {0, 0, 0}, on_sphere(0, kPi / 2)}});

  // Non-finite positions: the scans fall back to measuring everything.
  std::vector<SphericalPoint> broken = uniform;
  broken.resize(60);
  // NaN and infinite coordinates give NaN directions, so the scans must fall back to measuring
  // everything; the NaN query below does the same for every dot product.
  broken[5] = {1, kNaN, 1.0};
  broken[17] = {1, 0.5, kInf};
  broken[30] = {kNaN, 0.5, 0.5};
  out.push_back({"non-finite points", broken, {uniform[3], on_sphere(kNaN, 1.0)}});
  return out;
}

TEST(NearestByAngle, MatchesMeasuringEveryPointBitForBit) {
  for (const Corpus& corpus : corpora()) {
    const std::vector<Vec3> directions = unit_directions(corpus.points);
    const std::size_t n = corpus.points.size();
    for (std::size_t q = 0; q < corpus.queries.size(); ++q) {
      const SphericalPoint& query = corpus.queries[q];
      // Every corpus is non-empty, so n - 1 does not wrap; the largest size_t checks that k beyond
      // the count keeps every hit.
      for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10}, std::size_t{37}, n - 1, n,
                            n + 3, std::numeric_limits<std::size_t>::max()}) {
        for (QueryArgument query_is : {QueryArgument::First, QueryArgument::Second}) {
          SCOPED_TRACE(corpus.name + ", query " + std::to_string(q) + ", k " + std::to_string(k) +
                       (query_is == QueryArgument::First ? ", query first" : ", query second"));
          // The query goes through unit_direction, as the corpus directions do, so both sides
          // measure the same vectors.
          expect_same_hits(nearest_by_angle(Vec3(coords::unit_direction(query)), directions, k, query_is),
                           reference_nearest(query, corpus.points, k, query_is));
        }
      }
    }
  }
}

TEST(NearestByAngle, NoPointsGiveNoHits) {
  EXPECT_TRUE(nearest_by_angle(Vec3{0, 0, 1}, {}, 5).empty());
}

TEST(WithinAngle, KeepsExactlyWhatMeasuringEveryPointKeeps) {
  for (const Corpus& corpus : corpora()) {
    const std::vector<Vec3> directions = unit_directions(corpus.points);
    for (std::size_t q = 0; q < corpus.queries.size(); ++q) {
      const SphericalPoint& query = corpus.queries[q];
      // Angles at the points' own distances, so that some points lie exactly on the boundary.
      std::vector<double> angles = {0.0, 1e-9, std::acos(0.9), kPi / 2, 2.0, kPi, 4.0, -0.1, kNaN, kInf, -kInf};
      for (std::size_t i = 0; i < corpus.points.size(); i += 7) {
        const double d = coords::angular_distance(query, corpus.points[i]);
        angles.push_back(d);
        // The next double towards 0 puts the point at distance d just beyond the angle; for d = 0
        // it stays 0.
        angles.push_back(std::nextafter(d, 0.0));
      }
      for (double angle : angles) {
        SCOPED_TRACE(corpus.name + ", query " + std::to_string(q) + ", angle " + std::to_string(angle));
        const WithinAngle within(Vec3(coords::unit_direction(query)), angle);
        for (std::size_t i = 0; i < corpus.points.size(); ++i) {
          const std::optional<double> got = within(directions[i]);
          const std::optional<double> want = reference_within(query, corpus.points[i], angle);
          // ASSERT stops here if the two sides disagree on presence, so got is dereferenced below
          // only when want also holds a value.
          ASSERT_EQ(got.has_value(), want.has_value()) << "point " << i;
          if (got) {
            EXPECT_EQ(bits(*got), bits(*want)) << "point " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvorin::core
