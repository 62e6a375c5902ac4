/*
 * Tests SpatialQuality::compute by comparing its fields with the spatial analyses called directly.
 * Covered are: the length contract, cap areas by half-angle, each pass using its own configured
 * sample count, and bit-for-bit agreement at sizes on both sides of the side-by-side threshold, in
 * the default pool and in a one-thread arena. Also covered are the overlap floor and key order,
 * the bridge threshold formula, the empty input, and repeated runs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "core/constants.hpp"
#include "core/spatial.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline {
namespace {

using core::kPi;

// Compares doubles bit for bit, so 0.0 and -0.0 differ, as do results differing only in the last
// bit. Plain EXPECT_EQ on doubles would accept those.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Small, distinct sample counts: a count handed to the wrong analysis shows in the result.
PipelineConfig small_samples() {
  PipelineConfig config;
  config.spatial.coverage_samples = 3000;
  config.spatial.exclusivity_samples = 2000;
  config.spatial.voronoi_samples = 4000;
  return config;
}

// Three caps: 0 and 1 overlap, 2 stands apart on the far side.
const std::vector<SphericalPoint> kCentres = {{1, 0, kPi / 2}, {1, 0.3, kPi / 2}, {1, kPi, kPi / 2}};
const std::vector<double> kHalfAngles = {0.4, 0.25, 0.5};

TEST(SpatialQuality, UnequalListsAreAContractFailure) {
  try {
    // Two half-angles against three centres.
    SpatialQuality::compute(kCentres, std::vector<double>{0.1, 0.2}, 1.0, small_samples());
    ADD_FAILURE() << "no contract failure";
  } catch (const ContractFailure& e) {
    EXPECT_EQ(e.message(), "centroids and half_angles must have matching length");
  }
}

TEST(SpatialQuality, CapAreasFollowTheHalfAngle) {
  const std::vector<SphericalPoint> centres(4, SphericalPoint{1, 0, 0});
  // The expected areas follow 2π(1 − cos h): 0 gives 0, π/3 gives 2π·0.5 = π, π/2 gives 2π, and π
  // gives 4π, the whole sphere.
  const std::vector<double> half = {0.0, kPi / 3, kPi / 2, kPi};
  const SpatialQuality q = SpatialQuality::compute(centres, half, 1.0, small_samples());
  ASSERT_EQ(q.cap_areas.size(), 4u);
  EXPECT_EQ(q.cap_areas[0], 0.0);
  EXPECT_NEAR(q.cap_areas[1], kPi, 1e-12);
  EXPECT_NEAR(q.cap_areas[2], 2 * kPi, 1e-12);
  // cos π is exactly −1 in doubles, so the whole-sphere area is compared exactly, while the others
  // allow 1e-12.
  EXPECT_EQ(q.cap_areas[3], 4 * kPi);
}

TEST(SpatialQuality, AnalyticsAreThoseOfTheCapsWithTheConfiguredSamples) {
  const PipelineConfig config = small_samples();
  const SpatialQuality q = SpatialQuality::compute(kCentres, kHalfAngles, 0.7, config);

  ASSERT_EQ(q.exclusivity.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each cap's exclusivity equals the standalone pass run with the 2000 exclusivity samples, not
    // the 3000 or 4000 of the other passes.
    EXPECT_EQ(q.exclusivity[i], spatial::cap_exclusivity(i, kCentres, kHalfAngles, 2000)) << i;
  }
  EXPECT_EQ(q.exclusivity[2], 1.0);  // the lone cap shares nothing
  // Caps 0 and 1 are 0.3 apart with half-angles 0.4 and 0.25; since 0.3 < 0.65 they overlap, so
  // cap 1 shares some of its area.
  EXPECT_LT(q.exclusivity[1], 1.0);

  const auto cells = spatial::voronoi_cells(kCentres, 4000);
  ASSERT_EQ(q.voronoi_cells.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(q.voronoi_cells[i].index, i);
    EXPECT_EQ(q.voronoi_cells[i].area, cells[i].area);
    EXPECT_EQ(q.voronoi_cells[i].neighbors, cells[i].neighbors);
  }

  const spatial::CoverageReport expected = spatial::cap_coverage(kCentres, kHalfAngles, 3000);
  EXPECT_EQ(q.coverage.total_samples, 3000u);
  EXPECT_EQ(q.coverage.coverage_fraction, expected.coverage_fraction);
  EXPECT_EQ(q.coverage.overlap_area, expected.overlap_area);
  EXPECT_EQ(q.coverage.void_samples, expected.void_samples);

  // Only the pair (0, 1) overlaps. Cap 2 lies π away from both, far beyond the sum of any two
  // half-angles.
  ASSERT_EQ(q.cap_overlaps.size(), 1u);
  EXPECT_EQ(q.cap_overlaps.at({0, 1}),
            spatial::cap_intersection_area(kCentres[0], kHalfAngles[0], kCentres[1], kHalfAngles[1]));

  // compute leaves the n × n bridge weights all zero for weight_bridges to fill.
  EXPECT_EQ(q.bridge_weights, std::vector<std::vector<double>>(3, std::vector<double>(3, 0.0)));
  EXPECT_EQ(q.evr, 0.7);
}

// Caps on both sides of the size below which the passes run one after another on the calling
// thread, with the overlap pass on both sides of its own parallel threshold, each computed in
// the default pool and in a one-thread arena: every field is bit for bit that of the analyses
// called one by one.
TEST(SpatialQuality, SmallAndLargeAnalysesAreThoseOfThePassesOnAnyNumberOfThreads) {
  struct Case {
    std::size_t caps, coverage, exclusivity, voronoi;
  };
  // The draw estimate is n·exclusivity + (voronoi + coverage) + n·(voronoi + coverage)/30 + n².
  // For 40 caps that is 12000 + 1200 + 1600 + 1600 = 16400, just above 16384. For 12 caps at 50
  // samples each it is 600 + 100 + 40 + 144 = 884, well below. For 150 caps it is about 29160.
  for (const Case& c : {Case{1, 50, 50, 50}, Case{3, 50, 60, 70}, Case{12, 50, 50, 50}, Case{12, 3000, 2000, 4000},
                        Case{40, 500, 300, 700}, Case{150, 50, 40, 60}}) {
    SCOPED_TRACE(testing::Message() << c.caps << " caps");
    // Seeding by the cap count makes each case's caps repeatable.
    SplitMix64 rng(c.caps);
    std::vector<SphericalPoint> centres;
    std::vector<double> half;
    for (std::size_t i = 0; i < c.caps; ++i) {
      // A uniform second coordinate with the third set to acos(2u − 1) spreads the centres
      // uniformly over the sphere.
      centres.push_back({1, 2 * kPi * rng.next_f64(), std::acos(2 * rng.next_f64() - 1)});
      // Half-angles fall in [0.05, 0.45).
      half.push_back(0.05 + 0.4 * rng.next_f64());
    }
    PipelineConfig config;
    config.spatial = {c.coverage, c.exclusivity, c.voronoi};

    const auto cells = spatial::voronoi_cells(centres, c.voronoi);
    const spatial::CoverageReport coverage = spatial::cap_coverage(centres, half, c.coverage);
    std::map<std::pair<std::size_t, std::size_t>, double> overlaps;
    // Builds the reference overlaps keyed by pair, just as compute keys them.
    for (const spatial::CapOverlap& o : spatial::cap_overlaps(centres, half)) overlaps[{o.i, o.j}] = o.area;

    const SpatialQuality pooled = SpatialQuality::compute(centres, half, 0.5, config);
    std::optional<SpatialQuality> alone;
    // A one-thread arena runs parallel_invoke and the block loop on a single thread. The results
    // must not depend on the number of threads.
    tbb::task_arena(1).execute([&] { alone.emplace(SpatialQuality::compute(centres, half, 0.5, config)); });
    for (const SpatialQuality* q : {&pooled, static_cast<const SpatialQuality*>(&*alone)}) {
      ASSERT_EQ(q->exclusivity.size(), c.caps);
      for (std::size_t i = 0; i < c.caps; ++i) {
        EXPECT_EQ(bits(q->exclusivity[i]), bits(spatial::cap_exclusivity(i, centres, half, c.exclusivity))) << i;
      }
      ASSERT_EQ(q->voronoi_cells.size(), cells.size());
      for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(q->voronoi_cells[i].index, cells[i].index);
        EXPECT_EQ(bits(q->voronoi_cells[i].area), bits(cells[i].area)) << i;
        EXPECT_EQ(q->voronoi_cells[i].neighbors, cells[i].neighbors) << i;
      }
      EXPECT_EQ(bits(q->coverage.coverage_fraction), bits(coverage.coverage_fraction));
      EXPECT_EQ(bits(q->coverage.covered_area), bits(coverage.covered_area));
      EXPECT_EQ(bits(q->coverage.overlap_area), bits(coverage.overlap_area));
      EXPECT_EQ(q->coverage.void_samples, coverage.void_samples);
      EXPECT_EQ(q->coverage.total_samples, coverage.total_samples);
      ASSERT_EQ(q->cap_overlaps.size(), overlaps.size());
      // Looks up every reference pair. Together with the size check, this makes the two key sets
      // equal.
      for (const auto& [pair, area] : overlaps) EXPECT_EQ(bits(q->cap_overlaps.at(pair)), bits(area));
    }
  }
}

TEST(SpatialQuality, OverlapsNeedMoreThanTheFloorAndKeepIJOrder) {
  // Along the equator: cap 0 spans [-0.5, 0.5], 1 [0.1, 0.3], 2 [0.5, 1.5], 3 [-0.1, 0.5]. Caps 0
  // and 2, and 3 and 2, only touch; 1 and 2 are apart; the rest overlap.
  const std::vector<SphericalPoint> centres = {{1, 0, kPi / 2}, {1, 0.2, kPi / 2}, {1, 1.0, kPi / 2},
                                               {1, 0.2, kPi / 2}};
  // Caps 0 and 2, and caps 3 and 2, meet only at a point, so their intersection area is not above
  // the 1e-15 floor.
  const std::vector<double> half = {0.5, 0.1, 0.5, 0.3};
  const SpatialQuality q = SpatialQuality::compute(centres, half, 1.0, small_samples());
  std::vector<std::pair<std::size_t, std::size_t>> keys;
  for (const auto& [pair, area] : q.cap_overlaps) {
    keys.push_back(pair);
    EXPECT_EQ(area, spatial::cap_intersection_area(centres[pair.first], half[pair.first], centres[pair.second],
                                                   half[pair.second]));
  }
  using Key = std::pair<std::size_t, std::size_t>;
  // The map iterates in pair order, and every key has i < j.
  EXPECT_EQ(keys, (std::vector<Key>{{0, 1}, {0, 3}, {1, 3}}));
}

TEST(SpatialQuality, BridgeThresholdRisesWithTheUnexplainedVariance) {
  struct Case {
    double base, penalty, evr, threshold;
  };
  // The threshold is base + penalty·(1 − evr)². For evr 0.5: 0.5 + 0.4·0.25 = 0.6. For base 0.25,
  // penalty 1 and evr 0 it is 1.25, with no cap at 1.
  for (const Case& c : {Case{0.5, 0.4, 1.0, 0.5}, Case{0.5, 0.4, 0.0, 0.9}, Case{0.5, 0.4, 0.5, 0.6},
                        Case{0.25, 1.0, 0.0, 1.25}, Case{0.3, 0.2, 1.0, 0.3}}) {
    PipelineConfig config = small_samples();
    config.bridges.threshold_base = c.base;
    config.bridges.threshold_evr_penalty = c.penalty;
    const SpatialQuality q = SpatialQuality::compute(kCentres, kHalfAngles, c.evr, config);
    EXPECT_DOUBLE_EQ(q.bridge_threshold, c.threshold) << c.base << " " << c.penalty << " " << c.evr;
    if (c.evr == 1.0) {
      // At evr 1 the penalty term is exactly zero, so the threshold equals the base exactly.
      EXPECT_EQ(q.bridge_threshold, c.base);
    }
  }
}

TEST(SpatialQuality, NoCapsGiveEmptyListsAndTheCoverageOfNothing) {
  // No caps at all.
  const SpatialQuality q = SpatialQuality::compute({}, {}, 0.4, small_samples());
  EXPECT_TRUE(q.cap_areas.empty());
  EXPECT_TRUE(q.exclusivity.empty());
  EXPECT_TRUE(q.voronoi_cells.empty());
  EXPECT_TRUE(q.cap_overlaps.empty());
  EXPECT_TRUE(q.bridge_weights.empty());
  EXPECT_EQ(q.coverage.coverage_fraction, 0.0);
  // With no caps every coverage sample is void, so void_samples equals the 3000 configured
  // samples.
  EXPECT_EQ(q.coverage.void_samples, 3000u);
  EXPECT_EQ(q.evr, 0.4);
}

TEST(SpatialQuality, RepeatedRunsAgree) {
  const SpatialQuality a = SpatialQuality::compute(kCentres, kHalfAngles, 0.5, small_samples());
  const SpatialQuality b = SpatialQuality::compute(kCentres, kHalfAngles, 0.5, small_samples());
  // Each cap's exclusivity draws from its own seed, so repeated runs give the same values.
  EXPECT_EQ(a.exclusivity, b.exclusivity);
  EXPECT_EQ(a.cap_overlaps, b.cap_overlaps);
  EXPECT_EQ(a.coverage.coverage_fraction, b.coverage.coverage_fraction);
  for (std::size_t i = 0; i < a.voronoi_cells.size(); ++i) EXPECT_EQ(a.voronoi_cells[i].area, b.voronoi_cells[i].area);
}

}  // namespace
}  // namespace zelvorin::pipeline
