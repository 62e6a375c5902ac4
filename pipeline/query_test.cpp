/*
 * Checks the pure routing and filter helpers right at their boundaries, without building a
 * pipeline. Each table-driven test probes a threshold with the value itself and with its
 * std::nextafter neighbour just below. It also adds NaN or infinite inputs wherever a comparison
 * would otherwise decide silently.
 */
#include "pipeline/query.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zelvorin::pipeline {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the centroid is set, at radius 1; nearest_group reads nothing else from a group.
DomainGroup group_at(double theta, double phi) {
  DomainGroup g;
  g.centroid = core::SphericalPoint{1.0, theta, phi};
  return g;
}

// ---- The routing decisions, at their boundaries ----

TEST(QueryRouting, NearestGroupKeepsTheEarlierOnTiesAndTracksTheRunnerUp) {
  const core::SphericalPoint query{1.0, 0.0, 1.0};
  // Groups 1 and 2 sit mirrored about the query's meridian, at the same angle; group 0 is farther.
  const std::vector<DomainGroup> groups = {group_at(0.0, 1.6), group_at(0.2, 1.0), group_at(-0.2, 1.0)};
  // Groups 1 and 2 tie, so distance equal to second shows the tie became the runner-up, and group
  // 1, the earlier, won.
  const auto nearest = query::nearest_group(groups, query);
  ASSERT_TRUE(nearest.has_value());
  ASSERT_EQ(nearest->distance, nearest->second);
  EXPECT_EQ(nearest->group, 1u);

  // The runner-up is tracked also when it comes after the winner.
  const std::vector<DomainGroup> later = {group_at(0.0, 1.1), group_at(0.0, 1.5), group_at(0.0, 1.3)};
  // The third group is nearer than the second, so it replaces the second as runner-up after the
  // winner is fixed; the expected 0.3 is the third group's distance.
  const auto n2 = query::nearest_group(later, query);
  EXPECT_EQ(n2->group, 0u);
  EXPECT_NEAR(n2->second, 0.3, 1e-12);

  EXPECT_FALSE(query::nearest_group({}, query).has_value());
  const auto lone = query::nearest_group(std::vector<DomainGroup>{group_at(0.0, 1.5)}, query);
  EXPECT_EQ(lone->second, kInf);
}

TEST(QueryRouting, TriesRoutingOnlyForAWeakProjectionAndPositiveAlpha) {
  struct Case {
    double evr, alpha;
    bool tries;
  };
  // 0.9 itself sits at the ceiling and does not route, while its lower neighbour does; any
  // positive alpha, even 1e-300, routes.
  const Case cases[] = {
      {0.5, 0.8, true},     {std::nextafter(0.9, 0.0), 0.8, true}, {0.9, 0.8, false}, {1.0, 0.8, false},
      {0.5, 0.0, false},    {0.5, -1.0, false},                    {0.5, 1e-300, true},
      {kNaN, 0.8, false},   {0.5, kNaN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::tries_routing(c.evr, c.alpha), c.tries) << "evr " << c.evr << " alpha " << c.alpha;
  }
}

TEST(QueryRouting, ClearNearestNeedsTheRatioStrictlyBelowAlpha) {
  struct Case {
    double d1, d2, alpha;
    bool routes;
  };
  // In the last case 1.0 is finite and NaN > 0.7 is false, so a NaN alpha never routes even with a
  // clear winner.
  const Case cases[] = {
      {0.4, 1.0, 0.8, true},  {0.8, 1.0, 0.8, false},  // ratio equal to alpha stays out
      {0.5, 0.5, 0.8, false}, {0.3, kInf, 0.8, true},  // a lone group has no runner-up
      {kInf, kInf, 0.8, true}, {0.0, 0.0, 0.8, false},  // 0 / 0 is NaN: no clear winner
      {0.0, 0.1, 0.8, true},  {0.7, 1.0, kNaN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::clear_nearest({0, c.d1, c.d2}, c.alpha), c.routes) << c.d1 << " / " << c.d2 << " vs " << c.alpha;
  }
}

TEST(QueryRouting, HierarchicalDrillsBelowTheThresholdWhenThereAreGroups) {
  struct Case {
    double evr, threshold;
    std::size_t groups;
    bool sector;
  };
  // A ratio equal to the threshold takes the sector path; with no groups the sector path is taken
  // even for a NaN ratio.
  const Case cases[] = {
      {0.35, 0.35, 3, true},  {std::nextafter(0.35, 0.0), 0.35, 3, false}, {0.9, 0.35, 3, true},
      {0.1, 0.35, 0, true},   {kNaN, 0.35, 3, false},                       {0.1, kNaN, 3, false},
      {kNaN, 0.35, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query::hierarchical_takes_sector_path(c.evr, c.threshold, c.groups), c.sector)
        << "evr " << c.evr << " threshold " << c.threshold << " groups " << c.groups;
  }
}

// ---- Confidence and the result filter ----

TEST(QueryConfidence, FollowsEvrTimesCertaintyTimesItsRoot) {
  EXPECT_EQ(query::confidence(0.42, 1.0), 0.42);
  EXPECT_EQ(query::confidence(0.42, 0.0), 0.0);
  // 0.25 has the exact root 0.5, so exact equality holds in floating point.
  EXPECT_EQ(query::confidence(0.5, 0.25), 0.5 * 0.25 * 0.5);
  // The root is floored at 0.01, so a tiny certainty is not squared away.
  EXPECT_EQ(query::confidence(1.0, 1e-6), 1e-6 * 0.01);
  EXPECT_TRUE(std::isnan(query::confidence(0.5, kNaN)));
  EXPECT_TRUE(std::isnan(query::confidence(kNaN, 1.0)));
}

TEST(QueryFilter, KeepsHitsAtTheMinimumsAndDropsNaN) {
  // A zero hit passes zero minimums, because both comparisons are inclusive.
  EXPECT_TRUE(query::passes_filter(0.0, 0.0, 0.0, 0.0));
  EXPECT_TRUE(query::passes_filter(0.5, 0.2, 0.5, 0.2));
  EXPECT_FALSE(query::passes_filter(std::nextafter(0.5, 0.0), 0.2, 0.5, 0.2));
  EXPECT_FALSE(query::passes_filter(0.5, std::nextafter(0.2, 0.0), 0.5, 0.2));
  EXPECT_FALSE(query::passes_filter(kNaN, 1.0, 0.0, 0.0));
  EXPECT_FALSE(query::passes_filter(1.0, kNaN, 0.0, 0.0));
}

}  // namespace
}  // namespace zelvorin::pipeline
