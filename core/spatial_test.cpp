/*
 * Tests the spherical-cap and Voronoi routines against closed forms and against a Monte-Carlo
 * estimator that is independent of the library's generator. Cap intersection areas are checked for
 * symmetry and bounds. Coverage, exclusivity and overlap listing are checked on degenerate sizes,
 * on contract failures and on ordering. Pooled passes must equal serial passes element by element,
 * and triangle excesses are checked against direct calls.
 */
#include "core/spatial.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/sphere_test_points.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"

namespace zelvorin::spatial {
namespace {

using core::kPi;
using core::testing::random_points;
using core::kTwoPi;

constexpr double kFourPi = 4 * kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Area of a cap is 2π(1 − cos α): α = π/2 gives 2π, a hemisphere, and α = π gives 4π, the whole
// sphere.
double cap_area(double half_angle) { return kTwoPi * (1 - std::cos(half_angle)); }

// Unit point at polar angle phi on the meridian theta (phi > π folds over the pole).
SphericalPoint at(double theta, double phi) { return {1, theta, phi}; }

// Independent Monte-Carlo estimate of the area shared by two caps (Gaussian directions, not
// the library's generator), with its standard error.
struct Estimate {
  // 4π times the share of samples that fall in both caps.
  double area;
  // The binomial standard error of that area.
  double sigma;
};

// A normalised Gaussian triple is a uniform direction. Because the seed is fixed, every call with
// the same arguments returns the same estimate.
Estimate monte_carlo_intersection(const SphericalPoint& a, double alpha, const SphericalPoint& b, double beta,
                                  std::size_t samples) {
  core::CartesianPoint ca = coords::unit_direction(a), cb = coords::unit_direction(b);
  double cos_a = std::cos(alpha), cos_b = std::cos(beta);
  std::mt19937_64 gen(12345);
  std::normal_distribution<double> normal;
  std::size_t inside = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    core::CartesianPoint d = coords::normalize({normal(gen), normal(gen), normal(gen)});
    bool in_a = d.x * ca.x + d.y * ca.y + d.z * ca.z >= cos_a;
    bool in_b = d.x * cb.x + d.y * cb.y + d.z * cb.z >= cos_b;
    if (in_a && in_b) ++inside;
  }
  double p = static_cast<double>(inside) / static_cast<double>(samples);
  // For example, with p = 0.1 and n = 200000, sigma is 4π·sqrt(0.09/200000) ≈ 4π·0.000671 ≈
  // 0.00843.
  return {kFourPi * p, kFourPi * std::sqrt(p * (1 - p) / static_cast<double>(samples))};
}

TEST(CapIntersectionArea, MatchesMonteCarlo) {
  struct Case {
    const char* name;
    double alpha, beta, d;
  };
  for (const Case& c : std::vector<Case>{
           {"disjoint", 0.3, 0.4, 1.0},
           {"small lens", 0.5, 0.4, 0.6},
           {"wide lens", 1.2, 1.0, 1.5},
           {"unequal lens", 0.2, 1.4, 1.3},
           {"b inside a", 1.0, 0.3, 0.5},
           {"a inside b", 0.3, 1.0, 0.5},
           {"same cap", 0.8, 0.8, 0.0},
           {"hemispheres at right angles", kPi / 2, kPi / 2, kPi / 2},
           {"wrapping, neither inside", 0.9 * kPi, 0.9 * kPi, 0.5 * kPi},
           {"wrapping, unequal", 2.5, 2.0, 2.0},
           {"wrapping, antipodal centres", 2.0, 1.8, kPi},
           {"big caps just short of wrapping", 2.0, 2.0, 2.2},
       }) {
    // a sits on the pole and b at polar angle d, so their centres are exactly d apart.
    SphericalPoint a = at(0, 0), b = at(0.3, c.d);
    double area = cap_intersection_area(a, c.alpha, b, c.beta);
    Estimate mc = monte_carlo_intersection(a, c.alpha, b, c.beta, 200000);
    // The 1e-9 lets cases whose true share is zero, where sigma is 0, pass on a computed exact
    // zero.
    EXPECT_NEAR(area, mc.area, 5 * mc.sigma + 1e-9) << c.name;
    // Swapping the two caps must give the same area to the bit.
    EXPECT_EQ(area, cap_intersection_area(b, c.beta, a, c.alpha)) << c.name << " (symmetric)";
  }
}

TEST(CapIntersectionArea, ExactCases) {
  SphericalPoint a = at(1.0, 0.7), b = at(2.0, 1.9);
  double d = coords::angular_distance(a, b);
  // With half-angles of d/2 each, the two caps touch at a single point.
  EXPECT_EQ(cap_intersection_area(a, d / 2, b, d / 2), 0.0);  // touching caps share nothing
  EXPECT_EQ(cap_intersection_area(a, 0.6, a, 0.6), cap_area(0.6));
  EXPECT_EQ(cap_intersection_area(a, 0.6, a, 0.9), cap_area(0.6));
  // Two caps that together wrap the sphere share |A| + |B| - 4π, never more than either cap.
  SphericalPoint n = at(0, 0), e = at(0, kPi / 2);
  // Worked: cap_area(0.9π) = 2π(1 + 0.951) ≈ 12.26. Twice that is 24.52, and subtracting 4π ≈
  // 12.57 gives about 11.95.
  EXPECT_DOUBLE_EQ(cap_intersection_area(n, 0.9 * kPi, e, 0.9 * kPi), 2 * cap_area(0.9 * kPi) - kFourPi);
  // Hemispheres with (nearly) antipodal centres meet only on their rim.
  double almost_pi = std::nextafter(kPi, 0.0);
  EXPECT_NEAR(cap_intersection_area(n, kPi / 2, at(0, almost_pi), kPi / 2), 0.0, 1e-12);
  EXPECT_NEAR(cap_intersection_area(n, kPi / 2, at(0, kPi), kPi / 2), 0.0, 1e-12);
}

TEST(CapIntersectionArea, NeverExceedsEitherCapOnRandomPairs) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> half(0.0, kPi), dist(0.0, kPi);
  for (int trial = 0; trial < 5000; ++trial) {
    double alpha = half(gen), beta = half(gen), d = dist(gen);
    double area = cap_intersection_area(at(0, 0), alpha, at(0, d), beta);
    ASSERT_GE(area, 0.0);
    // Bounds hold to within 1e-9 on 5000 random half-angle and distance triples.
    ASSERT_LE(area, std::min(cap_area(alpha), cap_area(beta)) + 1e-9) << alpha << " " << beta << " " << d;
    // The union derived from it must fit on the sphere.
    ASSERT_LE(cap_area(alpha) + cap_area(beta) - area, kFourPi + 1e-9) << alpha << " " << beta << " " << d;
  }
}

// With no caps, every sample is void. Mismatched sizes fail the contract only when there are
// samples to test.
TEST(CapCoverage, DegenerateInputs) {
  CoverageReport none = cap_coverage({}, {}, 0);
  EXPECT_EQ(none.coverage_fraction, 0.0);
  EXPECT_EQ(none.covered_area, 0.0);
  EXPECT_EQ(none.overlap_area, 0.0);
  EXPECT_EQ(none.void_samples, 0u);
  EXPECT_EQ(none.total_samples, 0u);

  CoverageReport empty = cap_coverage({}, {}, 1000);
  EXPECT_EQ(empty.coverage_fraction, 0.0);
  EXPECT_EQ(empty.covered_area, 0.0);
  EXPECT_EQ(empty.overlap_area, 0.0);
  EXPECT_EQ(empty.void_samples, 1000u);
  EXPECT_EQ(empty.total_samples, 1000u);

  std::vector<SphericalPoint> centres{at(0, 0), at(0, kPi)};
  std::vector<double> short_halves{0.5};
  EXPECT_EQ(cap_coverage(centres, short_halves, 0).total_samples, 0u);
  EXPECT_THROW(cap_coverage(centres, short_halves, 10), ContractFailure);
}

TEST(CapCoverage, AreasMatchCapGeometry) {
  const std::size_t samples = 200000;
  // Sampling error of a share p over n draws, as an area.
  auto tolerance = [&](double area) {
    double p = area / kFourPi;
    return 5 * kFourPi * std::sqrt(p * (1 - p) / static_cast<double>(samples));
  };
  // Disjoint caps: covered area is the sum of the cap areas, no overlap.
  std::vector<SphericalPoint> apart{at(0, 0), at(0, kPi), at(0, kPi / 2)};
  std::vector<double> apart_halves{0.6, 1.0, 0.4};
  CoverageReport r = cap_coverage(apart, apart_halves, samples);
  double sum = cap_area(0.6) + cap_area(1.0) + cap_area(0.4);
  EXPECT_NEAR(r.covered_area, sum, tolerance(sum));
  EXPECT_EQ(r.overlap_area, 0.0);
  // Void samples and covered samples must add up to the total.
  EXPECT_EQ(r.void_samples + static_cast<std::size_t>(std::lround(r.coverage_fraction * samples)), samples);

  // Nested caps: the overlap is the inner cap.
  std::vector<SphericalPoint> nested{at(0, 0.2), at(0, 0.3)};
  std::vector<double> nested_halves{1.2, 0.5};
  CoverageReport n = cap_coverage(nested, nested_halves, samples);
  EXPECT_NEAR(n.overlap_area, cap_area(0.5), tolerance(cap_area(0.5)));
  EXPECT_NEAR(n.covered_area, cap_area(1.2), tolerance(cap_area(1.2)));

  // The whole sphere is covered by a cap of half-angle π.
  std::vector<SphericalPoint> whole{at(0, 1)};
  std::vector<double> whole_halves{kPi};
  EXPECT_EQ(cap_coverage(whole, whole_halves, 1000).void_samples, 0u);

  // A repeated call gives identical results, because the sampling stream is fixed.
  CoverageReport again = cap_coverage(apart, apart_halves, samples);
  EXPECT_EQ(again.coverage_fraction, r.coverage_fraction);
  EXPECT_EQ(again.void_samples, r.void_samples);
}

TEST(CapExclusivity, Cases) {
  std::vector<SphericalPoint> one{at(0, 0)};
  std::vector<double> one_half{0.5};
  EXPECT_EQ(cap_exclusivity(0, one, one_half, 20000), 1.0);
  // With zero samples nothing hits, so the result is 1.
  EXPECT_EQ(cap_exclusivity(0, one, one_half, 0), 1.0);

  std::vector<SphericalPoint> twins{at(1, 1), at(1, 1)};
  std::vector<double> twin_halves{0.7, 0.7};
  EXPECT_EQ(cap_exclusivity(0, twins, twin_halves, 20000), 0.0);
  EXPECT_EQ(cap_exclusivity(1, twins, twin_halves, 20000), 0.0);

  // A cap no sample can hit keeps exclusivity 1 even inside another cap.
  std::vector<SphericalPoint> pin{at(0, 0), at(0, 0)};
  std::vector<double> pin_halves{0.0, 1.0};
  // A cap with half-angle 0 is never hit, which yields 1 even though it lies inside cap 1.
  EXPECT_EQ(cap_exclusivity(0, pin, pin_halves, 20000), 1.0);

  // Hemispheres at right angles share half of each.
  std::vector<SphericalPoint> halves{at(0, 0), at(0, kPi / 2)};
  std::vector<double> hemi{kPi / 2, kPi / 2};
  EXPECT_NEAR(cap_exclusivity(0, halves, hemi, 50000), 0.5, 0.02);
}

TEST(CapExclusivity, IndependentOfTheOtherCallsAndChecksIndices) {
  std::vector<SphericalPoint> centres = random_points(6, 3);
  std::vector<double> halves{0.4, 0.9, 0.6, 1.1, 0.3, 0.8};
  // Cap 3 is computed first on its own, then again after the other caps. The two results must
  // match, showing that each call's stream depends only on its own index.
  double alone = cap_exclusivity(3, centres, halves, 30000);
  std::vector<double> all;
  for (std::size_t i = 0; i < centres.size(); ++i) all.push_back(cap_exclusivity(i, centres, halves, 30000));
  EXPECT_EQ(all[3], alone);
  for (double x : all) {
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
  }
  try {
    cap_exclusivity(6, centres, halves, 10);
    ADD_FAILURE() << "no contract failure";
  } catch (const ContractFailure& e) {
    EXPECT_EQ(e.message(), "cap_index 6 out of bounds for 6 caps");
  }
  std::vector<double> short_halves{0.4, 0.9};
  EXPECT_THROW(cap_exclusivity(3, centres, short_halves, 10), ContractFailure);
  // Unlike cap_coverage, a short half-angle list fails the contract even with zero samples.
  EXPECT_THROW(cap_exclusivity(3, centres, short_halves, 0), ContractFailure);
}

TEST(CapExclusivity, MissingHalfAngleFailsOnlyWhenAHitReachesIt) {
  // Cap 2 has no half-angle. Hits in cap 0 that cap 1 (its twin) claims stop the search there.
  std::vector<SphericalPoint> twins{at(1, 1), at(1, 1), at(3, 2)};
  std::vector<double> two_halves{0.7, 0.7};
  // Twin cap 1 claims every hit in cap 0, so the search stops there and never reads the missing
  // half-angle of cap 2.
  EXPECT_EQ(cap_exclusivity(0, twins, two_halves, 20000), 0.0);
  EXPECT_EQ(cap_exclusivity(1, twins, two_halves, 20000), 0.0);
  // Without any sample nothing is tested.
  std::vector<SphericalPoint> apart{at(0, 0), at(0, kPi), at(3, 2)};
  EXPECT_EQ(cap_exclusivity(0, apart, two_halves, 0), 1.0);
  // Hits in cap 0 that cap 1 does not hold go on to cap 2.
  EXPECT_THROW(cap_exclusivity(0, apart, two_halves, 20000), ContractFailure);
}

TEST(CapOverlaps, SmallInputsAndOrdering) {
  EXPECT_TRUE(cap_overlaps({}, {}).empty());
  std::vector<SphericalPoint> single{at(0, 0)};
  EXPECT_TRUE(cap_overlaps(single, {}).empty());

  // Three identical caps: equal areas keep (i, j) order. A fourth, smaller, overlapping cap
  // comes after them; a fifth far away overlaps nothing.
  std::vector<SphericalPoint> centres{at(0, 0), at(0, 0), at(0, 0), at(0, 0.5), at(0, kPi)};
  std::vector<double> halves{0.6, 0.6, 0.6, 0.2, 0.3};
  std::vector<CapOverlap> out = cap_overlaps(centres, halves);
  ASSERT_EQ(out.size(), 6u);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const CapOverlap& o : out) pairs.emplace_back(o.i, o.j);
  std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(out[0].area, cap_area(0.6));
  EXPECT_EQ(out[3].area, cap_intersection_area(centres[0], 0.6, centres[3], 0.2));

  std::vector<double> short_halves{0.6};
  EXPECT_THROW(cap_overlaps(centres, short_halves), ContractFailure);
}

TEST(CapOverlaps, ParallelPassEqualsSerialPass) {
  // Each size gets its own seeded centres and half-angles drawn from [0.05, 0.6).
  for (std::size_t n : {40u, 127u, 128u, 300u}) {
    std::vector<SphericalPoint> centres = random_points(n, n);
    std::vector<double> halves;
    std::mt19937_64 gen(n + 1);
    std::uniform_real_distribution<double> half(0.05, 0.6);
    for (std::size_t i = 0; i < n; ++i) halves.push_back(half(gen));
    std::vector<CapOverlap> pooled = cap_overlaps(centres, halves);
    std::vector<CapOverlap> serial = detail::cap_overlaps(centres, halves, detail::Execution::Serial);
    ASSERT_EQ(pooled.size(), serial.size()) << n;
    ASSERT_FALSE(pooled.empty());
    for (std::size_t k = 0; k < pooled.size(); ++k) {
      ASSERT_EQ(pooled[k].i, serial[k].i);
      ASSERT_EQ(pooled[k].j, serial[k].j);
      ASSERT_EQ(pooled[k].area, serial[k].area);
      ASSERT_LT(pooled[k].i, pooled[k].j);
      ASSERT_GT(pooled[k].area, 1e-15);
      ASSERT_EQ(pooled[k].area,
                cap_intersection_area(centres[pooled[k].i], halves[pooled[k].i], centres[pooled[k].j],
                                      halves[pooled[k].j]));
      if (k > 0) {
        // Overlaps are listed by area, largest first.
        ASSERT_GE(pooled[k - 1].area, pooled[k].area);
      }
    }
  }
}

TEST(VoronoiCells, DegenerateInputs) {
  EXPECT_TRUE(voronoi_cells({}, 100).empty());
  std::vector<SphericalPoint> one{at(2, 1)};
  std::vector<VoronoiRegion> single = voronoi_cells(one, 0);
  ASSERT_EQ(single.size(), 1u);
  // With one site, that site's cell is the whole sphere even when there are no samples.
  EXPECT_EQ(single[0].area, kFourPi);
  EXPECT_TRUE(single[0].neighbors.empty());

  std::vector<SphericalPoint> two{at(0, 0), at(0, kPi)};
  for (const VoronoiRegion& r : voronoi_cells(two, 0)) {
    // With two sites and no samples, the areas come out NaN.
    EXPECT_TRUE(std::isnan(r.area));
    EXPECT_TRUE(r.neighbors.empty());
  }
}

TEST(VoronoiCells, AxisSitesSplitTheSphereEvenly) {
  // The sites are paired so that i ^ 1 is the antipode: 0 with 1 and 2 with 3 on the equator, and
  // 4 with 5 at the poles.
  std::vector<SphericalPoint> sites{at(0, kPi / 2), at(kPi, kPi / 2),     at(kPi / 2, kPi / 2),
                                    at(3 * kPi / 2, kPi / 2), at(0, 0), at(0, kPi)};
  std::vector<VoronoiRegion> cells = voronoi_cells(sites, 60000);
  ASSERT_EQ(cells.size(), 6u);
  double total = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].index, i);
    EXPECT_NEAR(cells[i].area, kFourPi / 6, 0.08);
    total += cells[i].area;
    // Every axis borders the four perpendicular ones, never its opposite nor itself.
    std::size_t opposite = i ^ 1;
    std::vector<std::size_t> expected;
    for (std::size_t j = 0; j < 6; ++j) {
      if (j != i && j != opposite) expected.push_back(j);
    }
    EXPECT_EQ(cells[i].neighbors, expected) << i;
  }
  // Every sample lands in exactly one cell, so the areas sum to 4π up to rounding.
  EXPECT_NEAR(total, kFourPi, 1e-12);
}

TEST(CapDensity, Cases) {
  std::vector<SphericalPoint> points = random_points(20000, 11);
  EXPECT_EQ(cap_density(at(0, 0), 0.0, points), 0.0);
  EXPECT_EQ(cap_density(at(0, 0), -1.0, points), 0.0);
  // A cap of radius 0 or less, or an empty point list, gives density 0.
  EXPECT_EQ(cap_density(at(0, 0), 0.5, {}), 0.0);
  EXPECT_EQ(cap_density(at(0, 0), 1e-9, points), 0.0);  // share of the sphere below 2^-52
  EXPECT_NEAR(cap_density(at(1, 1), 0.7, points), 1.0, 0.1);

  // Three of four points within 0.3 of the pole: 3/4 over the cap's share of the sphere.
  std::vector<SphericalPoint> few{at(0, 0.1), at(1, 0.2), at(2, 0.3), at(0, 2.0)};
  // f ≈ (1 − 0.95534)/2 ≈ 0.02233, so the expected density is 0.75/f ≈ 33.6. Adding 1e-12 to the
  // radius keeps the point at exactly 0.3 inside despite rounding.
  double f = (1 - std::cos(0.3)) / 2;
  EXPECT_NEAR(cap_density(at(0, 0), 0.3 + 1e-12, few), 0.75 / f, 1e-6);
}

TEST(TriangleExcess, Cases) {
  SphericalPoint x = at(0, kPi / 2), y = at(kPi / 2, kPi / 2), z = at(0, 0);
  EXPECT_NEAR(triangle_excess(x, y, z), kPi / 2, 1e-12);  // one octant
  EXPECT_EQ(triangle_excess(x, x, z), 0.0);
  EXPECT_EQ(triangle_excess(x, z, z), 0.0);
  // Three points on one meridian lie on a single great circle, so the excess is near zero.
  EXPECT_NEAR(triangle_excess(at(0, 0.3), at(0, 1.0), at(0, 2.0)), 0.0, 1e-6);  // one great circle
  // Radii play no part.
  EXPECT_EQ(triangle_excess({3, 0, kPi / 2}, {0.5, kPi / 2, kPi / 2}, {9, 0, 0}), triangle_excess(x, y, z));
}

TEST(VertexTriangleExcesses, CountsOrderAndDegenerateInputs) {
  std::vector<SphericalPoint> points = random_points(9, 5);
  EXPECT_TRUE(vertex_triangle_excesses(0, std::span(points).first(2)).empty());
  // A vertex index past the end yields nothing, as do fewer than three points.
  EXPECT_TRUE(vertex_triangle_excesses(9, points).empty());

  std::vector<double> out = vertex_triangle_excesses(4, points);
  // The result holds one triangle for each pair drawn from the other 8 points: 28 in all.
  ASSERT_EQ(out.size(), 8u * 7u / 2u);
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), TotalLess{}));
  std::vector<double> direct;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      if (i != 4 && j != 4) direct.push_back(triangle_excess(points[i], points[j], points[4]));
    }
  }
  std::sort(direct.begin(), direct.end(), TotalLess{});
  EXPECT_EQ(out, direct);
}

TEST(VertexTriangleExcesses, ParallelPassEqualsSerialPass) {
  std::vector<SphericalPoint> points = random_points(160, 9);
  // Triangles that include the NaN point give NaN excesses. With the NaN point as vertex 17, every
  // triangle is NaN.
  points[17] = {1, kNaN, 1};  // NaN excesses sort last under the total order
  for (std::size_t vertex : {0u, 17u, 159u}) {
    std::vector<double> pooled = vertex_triangle_excesses(vertex, points);
    std::vector<double> serial = detail::vertex_triangle_excesses(vertex, points, detail::Execution::Serial);
    // 159 choose 2 = 12561 triangles.
    ASSERT_EQ(pooled.size(), 159u * 158u / 2u);
    ASSERT_EQ(pooled.size(), serial.size());
    for (std::size_t k = 0; k < pooled.size(); ++k) {
      // strong_order treats NaNs with equal bits as equal, where == never would.
      ASSERT_EQ(std::strong_order(pooled[k], serial[k]), std::strong_ordering::equal) << k;
    }
    EXPECT_TRUE(std::isnan(pooled.back()));
  }
}

}  // namespace
}  // namespace zelvorin::spatial
