// The Monte-Carlo passes against the straightforward ones, kept here as references: every sample
// drawn whole and tested against every cap or site in index order. The passes rule samples and
// sites out by height; the counts, cells and neighbours must come out the same to the bit, on
// caps and sites with repeats, poles, point caps, caps reaching round the sphere and NaN.

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/directions.hpp"
#include "core/sphere_test_points.hpp"
#include "core/spatial.hpp"
#include "core/synthetic.hpp"

namespace zelvorin::spatial {
namespace {

using core::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFourPi = 12.566370614359172;

// Compares bit patterns rather than values, so two NaNs with equal bits count as the same, while
// 0.0 and -0.0 count as different, where == would say the reverse in both cases.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// ---- the straightforward passes ----

Vec3 draw_direction(core::Lcg64& rng) {
  // Each sample takes exactly two draws, in a fixed order: u1 for the longitude, then u2 for the
  // height. The bit-for-bit checks below depend on the library passes drawing in the same way.
  double u1 = rng.next_f64();
  double u2 = rng.next_f64();
  double a = core::kTwoPi * u1;
  // Equal bands of height hold equal area, so a uniform z in [-1, 1) gives a uniform direction. h
  // is the horizontal radius: u2 = 0.75 gives z = 0.5 and h = sqrt(0.75) ≈ 0.866.
  double z = 2 * u2 - 1;
  double h = std::sqrt(1 - z * z);
  return {h * std::cos(a), h * std::sin(a), z};
}

// Tests each sample against every cap and counts the caps that hold it. covered counts samples
// held by at least one cap, and overlapped counts those held by at least two.
CoverageReport straightforward_coverage(const std::vector<SphericalPoint>& centres, const std::vector<double>& half,
                                        std::size_t samples) {
  const std::vector<Vec3> dirs = core::unit_directions(centres);
  core::Lcg64 rng(0x123456789abcdef0ULL);
  std::size_t covered = 0, overlapped = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const Vec3 d = draw_direction(rng);
    std::size_t inside = 0;
    for (std::size_t c = 0; c < dirs.size(); ++c) {
      // The test goes only through the cosine, so in the mixed layout -0.5 acts as 0.5, 4.0 acts
      // as 2π − 4 ≈ 2.28, and 2π acts about as a point. A NaN half-angle or a NaN direction makes
      // the comparison false, so that cap holds no sample.
      if (dot(d, dirs[c]) >= std::cos(half[c])) ++inside;
    }
    // A bool adds 0 or 1 to the count.
    covered += inside >= 1;
    overlapped += inside >= 2;
  }
  const double n = static_cast<double>(samples);
  // Area is 4π times the sampled share, multiplied before dividing; for example, 5000 of 20000
  // samples gives 0.25 and π. Bit equality needs the library to use this same order of operations.
  return {static_cast<double>(covered) / n, kFourPi * static_cast<double>(covered) / n,
          kFourPi * static_cast<double>(overlapped) / n, samples - covered, samples};
}

// The seed adds the cap index, so each cap's stream depends on its index alone and not on other
// calls. If no sample hits the cap, the result is 1.0.
double straightforward_exclusivity(std::size_t cap, const std::vector<SphericalPoint>& centres,
                                   const std::vector<double>& half, std::size_t samples) {
  const std::vector<Vec3> dirs = core::unit_directions(centres);
  core::Lcg64 rng(0xFEEDFACE00000001ULL + cap);
  std::size_t hits = 0, exclusive = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const Vec3 d = draw_direction(rng);
    // The test is written as a negated >= so that a NaN comparison counts as outside the cap.
    if (!(dot(d, dirs[cap]) >= std::cos(half[cap]))) continue;
    ++hits;
    bool shared = false;
    // The loop stops at the first other cap that holds the sample, so caps after it are never
    // tested for that sample.
    for (std::size_t c = 0; c < dirs.size() && !shared; ++c) shared = c != cap && dot(d, dirs[c]) >= std::cos(half[c]);
    exclusive += !shared;
  }
  return hits == 0 ? 1.0 : static_cast<double>(exclusive) / static_cast<double>(hits);
}

// Sets with fewer than two sites are handed straight to voronoi_cells, so only the sampled path is
// compared. Each sample keeps its best and second-best dot products. A pair is marked adjacent
// both ways when their gap is under 0.05: for example, 0.90 and 0.87 differ by 0.03.
std::vector<VoronoiRegion> straightforward_voronoi(const std::vector<SphericalPoint>& sites, std::size_t samples) {
  const std::size_t n = sites.size();
  if (n < 2) return voronoi_cells(sites, samples);
  const std::vector<Vec3> dirs = core::unit_directions(sites);
  std::vector<std::size_t> hits(n, 0);
  std::vector<std::vector<bool>> adjacent(n, std::vector<bool>(n, false));
  core::Lcg64 rng(0xdeadbeefcafe1337ULL);
  for (std::size_t s = 0; s < samples; ++s) {
    const Vec3 d = draw_direction(rng);
    // Both start at -infinity. A NaN dot product fails every > test, so a NaN site never becomes
    // best or second.
    double best = -std::numeric_limits<double>::infinity(), second = best;
    std::size_t best_i = 0, second_i = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double g = dot(d, dirs[i]);
      // Because the comparison is strict, the lower index stays best when dot products are equal,
      // which is how the repeated-sites layout is decided.
      if (g > best) {
        second = best;
        second_i = best_i;
        best = g;
        best_i = i;
      } else if (g > second) {
        second = g;
        second_i = i;
      }
    }
    ++hits[best_i];
    // The index check keeps a site from ever being listed as its own neighbour.
    if (best - second < 0.05 && best_i != second_i) adjacent[best_i][second_i] = adjacent[second_i][best_i] = true;
  }
  std::vector<VoronoiRegion> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    // j runs upward, so each neighbour list comes out in ascending index order.
    for (std::size_t j = 0; j < n; ++j)
      if (adjacent[i][j]) cells[i].neighbors.push_back(j);
    cells[i].index = i;
    cells[i].area = static_cast<double>(hits[i]) * kFourPi / static_cast<double>(samples);
  }
  return cells;
}

// ---- the caps and sites ----

struct Layout {
  std::string name;
  std::vector<SphericalPoint> centres;
  std::vector<double> half_angles;
};

std::vector<Layout> layouts() {
  const double pi = core::kPi;
  std::vector<Layout> out;
  // Gives every cap in the layout the same half-angle.
  auto add = [&](std::string name, std::vector<SphericalPoint> centres, double half) {
    out.push_back({std::move(name), centres, std::vector<double>(centres.size(), half)});
  };
  add("two sites", core::testing::random_points(2, 1), 0.4);
  add("point caps", core::testing::random_points(300, 2), 0.0);
  add("small caps", core::testing::random_points(200, 3), 0.05);
  add("large caps", core::testing::random_points(60, 4), 1.2);
  // Sites repeated exactly: equal dot products, decided by the lower index.
  std::vector<SphericalPoint> repeated = core::testing::random_points(120, 5);
  // Each site at 2, 6, 10, … copies the one two places before it: 2 takes 0's position, 6 takes
  // 4's, and so on.
  for (std::size_t i = 2; i < repeated.size(); i += 4) repeated[i] = repeated[i - 2];
  add("repeated sites", repeated, 0.2);
  // Both poles, the equator and sites a hair from the poles: horizontal radii of 0 and near it.
  std::vector<SphericalPoint> poles = {{1, 0, 0}, {1, 0, pi}, {1, 1.0, 1e-9}, {1, 2.0, pi - 1e-9}};
  // Forty sites on the equator spaced 0.157 apart in longitude, running from 0 to 6.123.
  for (int k = 0; k < 40; ++k) poles.push_back({1, 0.157 * k, pi / 2});
  add("poles and the equator", poles, 0.3);
  // A tight cluster: dot products a few ulps apart.
  std::vector<SphericalPoint> tight;
  // Scales the random angles by 1e-7, which keeps all 80 sites within a few 1e-7 of (1.0, 0.8).
  for (const SphericalPoint& p : core::testing::random_points(80, 6)) tight.push_back({1, 1.0 + 1e-7 * p.theta, 0.8 + 1e-7 * p.phi});
  add("a tight cluster", tight, 1e-7);
  // Every kind of half-angle side by side: point, negative, near π, beyond π, NaN, a full turn.
  Layout mixed{"mixed half-angles", core::testing::random_points(70, 7), {}};
  const double halves[] = {0.0, -0.5, pi - 1e-7, 4.0, kNaN, 2 * pi, 0.7, 1e-3};
  // Cycles through the eight kinds of half-angle. With 70 caps, the first six kinds appear 9 times
  // each and the last two appear 8 times each.
  for (std::size_t i = 0; i < mixed.centres.size(); ++i) mixed.half_angles.push_back(halves[i % 8]);
  out.push_back(mixed);
  // A centre without a direction: the site search falls back to the full scan.
  Layout lost{"a NaN centre", core::testing::random_points(50, 8), std::vector<double>(50, 0.4)};
  lost.centres[17] = {1, kNaN, 1.0};
  out.push_back(lost);
  return out;
}

constexpr std::size_t kSamples = 20000;

TEST(SpatialSampling, CoverageMatchesTheFullScanToTheBit) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    const CoverageReport got = cap_coverage(l.centres, l.half_angles, kSamples);
    const CoverageReport want = straightforward_coverage(l.centres, l.half_angles, kSamples);
    EXPECT_TRUE(same_bits(got.coverage_fraction, want.coverage_fraction));
    EXPECT_TRUE(same_bits(got.covered_area, want.covered_area));
    EXPECT_TRUE(same_bits(got.overlap_area, want.overlap_area));
    EXPECT_EQ(got.void_samples, want.void_samples);
    EXPECT_EQ(got.total_samples, want.total_samples);
  }
}

TEST(SpatialSampling, ExclusivityMatchesTheFullScanToTheBit) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    // The stride is 1 + size/25. With 300 caps it is 13, giving caps 0, 13, 26, …; with 2 caps it
    // is 1, so both are tested.
    for (std::size_t cap = 0; cap < l.centres.size(); cap += 1 + l.centres.size() / 25) {
      EXPECT_TRUE(same_bits(cap_exclusivity(cap, l.centres, l.half_angles, kSamples / 4),
                            straightforward_exclusivity(cap, l.centres, l.half_angles, kSamples / 4)))
          << "cap " << cap;
    }
  }
}

void expect_same_cells(const std::vector<VoronoiRegion>& got, const std::vector<VoronoiRegion>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].index, want[i].index);
    EXPECT_TRUE(same_bits(got[i].area, want[i].area)) << "site " << i;
    EXPECT_EQ(got[i].neighbors, want[i].neighbors) << "site " << i;
  }
}

TEST(SpatialSampling, VoronoiCellsMatchTheFullScanToTheBit) {
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.name);
    expect_same_cells(voronoi_cells(l.centres, kSamples), straightforward_voronoi(l.centres, kSamples));
  }
}

TEST(SpatialSampling, VoronoiStretchesOnThePoolMatchTheFullScanOnAnyNumberOfThreads) {
  // Past the pool threshold, and samples enough for many stretches of uneven length.
  const std::vector<SphericalPoint> sites = core::testing::random_points(150, 11);
  // An odd sample count, so the stretches of work cannot all be the same length.
  constexpr std::size_t samples = 70001;
  const std::vector<VoronoiRegion> want = straightforward_voronoi(sites, samples);
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::vector<VoronoiRegion> got;
    // Runs the call inside an arena of the given concurrency, so the library's parallel work uses
    // at most that many threads. The result must not depend on that number.
    tbb::task_arena(threads).execute([&] { got = voronoi_cells(sites, samples); });
    expect_same_cells(got, want);
  }
}

}  // namespace
}  // namespace zelvorin::spatial
