/*
 * Tests domain grouping: the pair affinity formula with its NaN and tiny-area edges, the merge
 * order and tie rule, the clamp warning, and the per-group summary. LayerFixture builds a layer
 * whose affinities are set pair by pair. reference_merge recomputes average linkage independently
 * from cluster masks, so the production loop can be checked against it on random layers.
 */
#include "pipeline/domain_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/coords.hpp"
#include "support/contract.hpp"
#include "support/log_capture.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline {
namespace {

using Groups = std::vector<std::vector<std::size_t>>;
constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A layer of n categories, every cap of area 1, no Voronoi neighbours and no overlaps; `link`
// then sets a pair's affinity. Centroids walk round the equator unless a test places them.
struct LayerFixture {
  CategoryLayer layer;
  std::vector<double> affinity;  // the intended matrix, for the reference merge
  std::size_t n;

  // Category i gets i + 1 members, so a group's item total identifies its members. Centroids sit
  // at radius 2, so a group centroid of radius 1 shows that it was normalized.
  explicit LayerFixture(std::size_t n_) : affinity(n_ * n_, 0.0), n(n_) {
    for (std::size_t i = 0; i < n; ++i) {
      CategorySummary c;
      c.name = "c" + std::to_string(i);
      c.member_count = i + 1;
      c.centroid = {2.0, 0.5 * static_cast<double>(i), kPi / 2};
      layer.categories.push_back(c);
      layer.spatial_quality.cap_areas.push_back(1.0);
      layer.spatial_quality.voronoi_cells.push_back({{}, i, 0.0});
    }
  }

  // Affinity a in [0, 1] of a pair i < j, made of half a Voronoi adjacency and an overlap share.
  void link(std::size_t i, std::size_t j, double a) {
    // link splits a into its two sources. From 0.5 upward it means Voronoi neighbours plus an
    // overlap of 2(a − 0.5); below 0.5 it means an overlap of 2a alone. Every cap has area 1, so
    // the overlap equals its share of the smaller cap and affinity_matrix rebuilds a. For example,
    // a = 0.75 gives neighbours with overlap 0.5, and 0.5 + 0.5·0.5 = 0.75.
    if (a >= 0.5) {
      layer.spatial_quality.voronoi_cells[i].neighbors.push_back(j);
      layer.spatial_quality.voronoi_cells[j].neighbors.push_back(i);
    }
    const double share = 2.0 * (a >= 0.5 ? a - 0.5 : a);
    if (share > 0) layer.spatial_quality.cap_overlaps[{i, j}] = share;
    affinity[i * n + j] = affinity[j * n + i] = a;
  }
};

Groups members_of(const std::vector<DomainGroup>& groups) {
  Groups out;
  for (const auto& g : groups) out.push_back(g.member_categories);
  return out;
}

// Average linkage written from cluster masks over the whole matrix; the first of the best
// pairs (p, q ascending) merges, q appended to p.
Groups reference_merge(const std::vector<double>& a, std::size_t n, std::size_t target) {
  Groups clusters;
  for (std::size_t i = 0; i < n; ++i) clusters.push_back({i});
  while (clusters.size() > target) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<double> linkages;
    for (std::size_t p = 0; p < clusters.size(); ++p) {
      for (std::size_t q = p + 1; q < clusters.size(); ++q) {
        // Masks over the full matrix sum cross pairs in index order, independent of the order in
        // which members were appended, unlike the production loop.
        std::vector<bool> in_p(n), in_q(n);
        for (auto x : clusters[p]) in_p[x] = true;
        for (auto y : clusters[q]) in_q[y] = true;
        double sum = 0;
        for (std::size_t x = 0; x < n; ++x)
          for (std::size_t y = 0; y < n; ++y)
            if (in_p[x] && in_q[y]) sum += a[x * n + y];
        pairs.push_back({p, q});
        linkages.push_back(sum / static_cast<double>(clusters[p].size() * clusters[q].size()));
      }
    }
    // max_element returns the first of equal maxima, which gives the same earliest-pair tie rule
    // as the production loop.
    const auto best = pairs[static_cast<std::size_t>(std::max_element(linkages.begin(), linkages.end()) -
                                                     linkages.begin())];
    auto moved = clusters[best.second];
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best.second));
    clusters[best.first].insert(clusters[best.first].end(), moved.begin(), moved.end());
  }
  return clusters;
}

using log::CapturedLog;

// --- affinity ---------------------------------------------------------------------------------

struct AffinityCase {
  const char* name;
  bool neighbours;
  double overlap;  // < 0: no overlap entry
  double area_i;
  double area_j;
  double expected;
};

TEST(DomainGroupAffinity, HalfForAdjacencyHalfForTheCoveredShareOfTheSmallerCap) {
  // For example, "overlap only" gives 0.5/min(2, 3) = 0.25, halved to 0.125. In the point-cap case
  // the smaller area 1e-15 is not above the cut, so only the adjacency 0.5 remains. Just above the
  // cut, 1e-15/2e-15 = 0.5, halved to 0.25.
  const AffinityCase cases[] = {
      {"nothing shared", false, -1, 1.0, 1.0, 0.0},
      {"Voronoi neighbours only", true, -1, 1.0, 1.0, 0.5},
      {"neighbours, smaller cap inside the larger", true, 0.25, 4.0, 0.25, 1.0},
      {"overlap only, a quarter of the smaller cap", false, 0.5, 2.0, 3.0, 0.125},
      {"overlap beyond the smaller cap counts once", true, 9.0, 1.0, 2.0, 1.0},
      {"a NaN area loses to the other", false, 0.5, kNaN, 1.0, 0.25},
      {"a NaN area loses, either side", false, 0.5, 1.0, kNaN, 0.25},
      {"two NaN areas: no overlap share", true, 0.5, kNaN, kNaN, 0.5},
      {"a point cap covers nothing", true, 1e-16, 1e-15, 1.0, 0.5},
      {"a cap just above the cut does", false, 1e-15, 2e-15, 1.0, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpatialQuality q;
    // Category 0 is a bystander of area 1 whose pairs with 1 and 2 must stay at 0.
    q.cap_areas = {1.0, c.area_i, c.area_j};
    q.voronoi_cells = {{{}, 0, 0}, {{}, 1, 0}, {{}, 2, 0}};
    if (c.neighbours) q.voronoi_cells[1].neighbors = {0, 2};
    if (c.overlap >= 0) q.cap_overlaps[{1, 2}] = c.overlap;
    const auto a = domain_groups::affinity_matrix(q, 3);
    EXPECT_EQ(a[1 * 3 + 2], c.expected);
    EXPECT_EQ(a[2 * 3 + 1], c.expected);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(a[i * 3 + i], 0.0);
    EXPECT_EQ(a[0 * 3 + 1], 0.0);  // cell 1 lists 0, but the pair reads cell 0, which lists nobody
  }
}

TEST(DomainGroupAffinity, AdjacencyIsReadFromTheLowerIndexCellAndMissingCellsAreNoNeighbours) {
  SpatialQuality q;
  q.cap_areas = {1, 1, 1};
  // Cell 1 listing 0 does not make (0, 1) neighbours, because that pair is read from cell 0.
  q.voronoi_cells = {{{}, 0, 0}, {{0}, 1, 0}};  // cell 0 lists nobody; cell 2 is missing
  const auto a = domain_groups::affinity_matrix(q, 3);
  EXPECT_EQ(a[0 * 3 + 1], 0.0);
  EXPECT_EQ(a[1 * 3 + 2], 0.0);
}

TEST(DomainGroupAffinity, TooFewCapAreasBreakTheContract) {
  SpatialQuality q;
  q.cap_areas = {1, 1};
  EXPECT_THROW(domain_groups::affinity_matrix(q, 3), ContractFailure);
}

// --- merging ----------------------------------------------------------------------------------

TEST(DomainGroups, NoCategoriesGiveNoGroupsAndNoWarning) {
  CapturedLog log;
  // With n == 0 the function returns before the clamp check, so even a request of 5 logs nothing.
  EXPECT_TRUE(domain_groups::build_domain_groups(CategoryLayer{}, 5).empty());
  EXPECT_TRUE(log.events.empty());
}

TEST(DomainGroups, ZeroRequestedGivesOneGroupOfEverythingWithoutWarning) {
  LayerFixture f(4);
  f.link(0, 3, 1.0);
  f.link(1, 2, 0.5);
  CapturedLog log;
  // A request of 0 becomes a target of 1 with no warning. The last round merges {0,3} with {1,2}
  // at linkage 0, and {1,2} is appended after {0,3}.
  const auto groups = domain_groups::build_domain_groups(f.layer, 0);
  // 0-3 merge first, then 1-2; the later cluster is appended to the earlier one.
  EXPECT_EQ(members_of(groups), (Groups{{0, 3, 1, 2}}));
  EXPECT_EQ(groups[0].category_names, (std::vector<std::string>{"c0", "c3", "c1", "c2"}));
  // Category i holds i + 1 items, so all four together give 10.
  EXPECT_EQ(groups[0].total_items, 1u + 2u + 3u + 4u);
  EXPECT_TRUE(log.events.empty());
}

TEST(DomainGroups, MoreGroupsThanCategoriesWarnsAndKeepsEveryCategoryAlone) {
  LayerFixture f(3);
  f.link(0, 1, 1.0);
  CapturedLog log;
  // 5 is clamped to 3, so no merge happens despite the 0–1 link of 1.0, and exactly one warning is
  // logged.
  const auto groups = domain_groups::build_domain_groups(f.layer, 5);
  EXPECT_EQ(members_of(groups), (Groups{{0}, {1}, {2}}));
  ASSERT_EQ(log.events.size(), 1u);
  const log::Event& e = log.events[0];
  EXPECT_EQ(e.target, "zelvorin_embed::domain_groups");
  EXPECT_EQ(e.level, log::Level::Warn);
  EXPECT_EQ(e.message,
            "num_domain_groups clamped to 3 (corpus has only 3 distinct categories); "
            "TuneReport.best_config.routing.num_domain_groups will show the requested value, not the realized "
            "one \u2014 compare against pipeline.domain_groups().len()");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : e.fields) fields.emplace_back(field.name, field.value);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"requested", "5"}, {"effective", "3"}, {"n_categories", "3"}}));
}

TEST(DomainGroups, AsManyGroupsAsCategoriesLeavesEachAloneAtItsOwnDirection) {
  LayerFixture f(3);
  f.link(0, 2, 1.0);
  CapturedLog log;
  // The target equals n, so the merge loop never runs; each centroid is its category's direction
  // at radius 1 instead of the fixture's 2.
  const auto groups = domain_groups::build_domain_groups(f.layer, 3);
  EXPECT_TRUE(log.events.empty());
  ASSERT_EQ(members_of(groups), (Groups{{0}, {1}, {2}}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(groups[i].angular_spread, 0.0);
    EXPECT_EQ(groups[i].cohesion, 1.0);
    EXPECT_EQ(groups[i].total_items, i + 1);
    // The direction of the category, on the unit sphere.
    EXPECT_NEAR(groups[i].centroid.r, 1.0, 1e-15);
    EXPECT_LT(coords::angular_distance(groups[i].centroid, f.layer.categories[i].centroid), 1e-15);
  }
}

TEST(DomainGroups, FullOverlapOfNeighboursMergesBeforeMereAdjacency) {
  LayerFixture f(4);
  f.link(0, 1, 0.5);  // adjacent only
  f.link(2, 3, 1.0);  // adjacent, the smaller cap inside the larger
  // 1.0 beats 0.5, so three groups merge only 2–3. For two groups, {0} and {1} then meet at 0.5,
  // above the 0 of any pair with {2,3}.
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 3)), (Groups{{0}, {1}, {2, 3}}));
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0, 1}, {2, 3}}));
}

TEST(DomainGroups, EqualAffinitiesMergeTheFirstPositionsEachTime) {
  LayerFixture f(4);
  // Every affinity is 0, so all linkages tie and each round merges the first pair of positions:
  // {0,1}, and then {0,1} with {2}.
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 3)), (Groups{{0, 1}, {2}, {3}}));
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0, 1, 2}, {3}}));
}

TEST(DomainGroups, NaNOverlapsNeverWinAndStillEndInTheRequestedCount) {
  LayerFixture f(3);
  // A NaN overlap over an area of 1 makes affinities 0–1 and 0–2 NaN. A NaN linkage never beats
  // the best, so 1–2 merges at 0.
  f.layer.spatial_quality.cap_overlaps[{0, 1}] = kNaN;
  f.layer.spatial_quality.cap_overlaps[{0, 2}] = kNaN;
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0}, {1, 2}}));
  // With every pair NaN no linkage beats minus infinity, so the default pair of positions 0 and 1
  // merges in each round.
  f.layer.spatial_quality.cap_overlaps[{1, 2}] = kNaN;
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 1)), (Groups{{0, 1, 2}}));
}

TEST(DomainGroups, LinkageIsTheAverageNotTheStrongestOrWeakestLink) {
  // After 0-1 merge, cluster {0,1} reaches 2 by one link of 0.5 and one of 0: average 0.25, below
  // the 0.3 of 2-3 (a strongest-link rule would take 2 into {0,1}; a weakest-link rule sees 0 either way
  // and would keep the first pair).
  LayerFixture f(4);
  f.link(0, 1, 1.0);
  f.link(0, 2, 0.5);
  // In the second round, {0,1} to 3 averages (0.125 + 0.125)/2 = 0.125 and {0,1} to 2 averages
  // 0.25, so 2–3 at 0.375 is highest.
  f.link(2, 3, 0.375);
  f.link(0, 3, 0.125);
  f.link(1, 3, 0.125);
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0, 1}, {2, 3}}));
}

TEST(DomainGroups, MatchTheReferenceMergeOnRandomLayers) {
  // Affinities on a coarse grid tie often, so the tie rule is exercised as much as the linkage.
  const double grid[] = {0.0, 0.125, 0.25, 0.5, 0.75, 1.0};
  SplitMix64 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = 1 + rng.next_index(9);
    LayerFixture f(n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) f.link(i, j, grid[rng.next_index(6)]);
    const std::size_t requested = rng.next_index(n + 3);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n " << n << ", requested " << requested);
    const auto groups = domain_groups::build_domain_groups(f.layer, requested);
    // This is the same target formula as build_domain_groups, so the reference merges down to the
    // same count.
    const std::size_t target = std::min(n, std::max<std::size_t>(requested, 1));
    EXPECT_EQ(members_of(groups), reference_merge(f.affinity, n, target));
    // Every group starts with its smallest category, and the groups run in that order.
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const auto& m = groups[g].member_categories;
      EXPECT_EQ(m.front(), *std::min_element(m.begin(), m.end()));
      if (g > 0) {
        EXPECT_LT(groups[g - 1].member_categories.front(), m.front());
      }
    }
    // A second run on the same layer must give identical groups, since the merge depends only on
    // the layer and the request.
    EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, requested)), members_of(groups));
  }
}

// --- one group --------------------------------------------------------------------------------

TEST(DomainGroupSummary, TwoOrthogonalCategoriesMeetHalfWay) {
  LayerFixture f(3);
  // Radii 3 and 0.5 differ but only directions count. The unit sum bisects the two directions at
  // theta π/4, each member lies π/4 from it, and so the spread is π/4.
  f.layer.categories[0].centroid = {3.0, 0.0, kPi / 2};
  f.layer.categories[2].centroid = {0.5, kPi / 2, kPi / 2};
  const auto g = domain_groups::summarize_group(f.layer, {2, 0});
  // Member order is kept as given, {2, 0}, in both the indices and the names.
  EXPECT_EQ(g.member_categories, (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(g.category_names, (std::vector<std::string>{"c2", "c0"}));
  EXPECT_EQ(g.total_items, 3u + 1u);
  EXPECT_NEAR(g.centroid.r, 1.0, 1e-15);
  EXPECT_NEAR(g.centroid.theta, kPi / 4, 1e-15);
  EXPECT_NEAR(g.centroid.phi, kPi / 2, 1e-15);
  EXPECT_NEAR(g.angular_spread, kPi / 4, 1e-15);
  EXPECT_EQ(g.cohesion, 1.0 / (1.0 + g.angular_spread));
}

TEST(DomainGroupSummary, OpposedCategoriesKeepTheFirstMembersCentroid) {
  LayerFixture f(2);
  // Theta π and 0 on the same phi point opposite ways, so the unit sum falls below the 1e-15 cut.
  // The first member's centroid is kept, and the members lie 0 and π from it.
  f.layer.categories[0].centroid = {2.5, kPi, kPi / 2};
  f.layer.categories[1].centroid = {0.7, 0.0, kPi / 2};
  const auto g = domain_groups::summarize_group(f.layer, {0, 1});
  EXPECT_EQ(g.centroid, f.layer.categories[0].centroid);  // radius and all
  EXPECT_NEAR(g.angular_spread, kPi / 2, 1e-15);          // 0 and π around it
  EXPECT_EQ(g.cohesion, 1.0 / (1.0 + g.angular_spread));
}

TEST(DomainGroupSummary, AMemberBeyondTheCategoriesBreaksTheContract) {
  LayerFixture f(2);
  // Index 2 in a two-category layer fails the range check before any member is read.
  EXPECT_THROW(domain_groups::summarize_group(f.layer, {0, 2}), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::pipeline
