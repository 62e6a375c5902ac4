#include "pipeline/layer/domain_groups.hpp"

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
  EXPECT_TRUE(domain_groups::build_domain_groups(CategoryLayer{}, 5).empty());
  EXPECT_TRUE(log.events.empty());
}

TEST(DomainGroups, ZeroRequestedGivesOneGroupOfEverythingWithoutWarning) {
  LayerFixture f(4);
  f.link(0, 3, 1.0);
  f.link(1, 2, 0.5);
  CapturedLog log;
  const auto groups = domain_groups::build_domain_groups(f.layer, 0);
  // 0-3 merge first, then 1-2; the later cluster is appended to the earlier one.
  EXPECT_EQ(members_of(groups), (Groups{{0, 3, 1, 2}}));
  EXPECT_EQ(groups[0].category_names, (std::vector<std::string>{"c0", "c3", "c1", "c2"}));
  EXPECT_EQ(groups[0].total_items, 1u + 2u + 3u + 4u);
  EXPECT_TRUE(log.events.empty());
}

TEST(DomainGroups, MoreGroupsThanCategoriesWarnsAndKeepsEveryCategoryAlone) {
  LayerFixture f(3);
  f.link(0, 1, 1.0);
  CapturedLog log;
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
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 3)), (Groups{{0}, {1}, {2, 3}}));
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0, 1}, {2, 3}}));
}

TEST(DomainGroups, EqualAffinitiesMergeTheFirstPositionsEachTime) {
  LayerFixture f(4);
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 3)), (Groups{{0, 1}, {2}, {3}}));
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0, 1, 2}, {3}}));
}

TEST(DomainGroups, NaNOverlapsNeverWinAndStillEndInTheRequestedCount) {
  LayerFixture f(3);
  f.layer.spatial_quality.cap_overlaps[{0, 1}] = kNaN;
  f.layer.spatial_quality.cap_overlaps[{0, 2}] = kNaN;
  EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, 2)), (Groups{{0}, {1, 2}}));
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
    EXPECT_EQ(members_of(domain_groups::build_domain_groups(f.layer, requested)), members_of(groups));
  }
}

// --- the kept-linkage merge against the full scan ----------------------------------------------

// The straightforward merge: every pair's linkage worked out afresh at every step, each sum over
// the earlier cluster's members, each over the later cluster's, in member order; the first pair
// whose linkage is strictly greater than every earlier one merges.
Groups scan_merge(const std::vector<double>& affinity, std::size_t n, std::size_t target) {
  auto linkage = [&](const std::vector<std::size_t>& p, const std::vector<std::size_t>& q) {
    double sum = 0.0;
    for (std::size_t x : p)
      for (std::size_t y : q) sum += affinity[x * n + y];
    return sum / static_cast<double>(p.size() * q.size());
  };
  Groups clusters;
  for (std::size_t i = 0; i < n; ++i) clusters.push_back({i});
  while (clusters.size() > std::max<std::size_t>(target, 1)) {
    std::size_t best_p = 0, best_q = 1;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t p = 0; p < clusters.size(); ++p) {
      for (std::size_t q = p + 1; q < clusters.size(); ++q) {
        const double l = linkage(clusters[p], clusters[q]);
        if (l > best) {
          best = l;
          best_p = p;
          best_q = q;
        }
      }
    }
    auto moved = clusters[best_q];
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best_q));
    clusters[best_p].insert(clusters[best_p].end(), moved.begin(), moved.end());
  }
  return clusters;
}

// A symmetric matrix with a zero diagonal whose upper entries come from `draw(i, j)`.
template <class Draw>
std::vector<double> symmetric(std::size_t n, Draw draw) {
  std::vector<double> a(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) a[i * n + j] = a[j * n + i] = draw(i, j);
  return a;
}

struct MergeCase {
  const char* name;
  std::size_t n;
  std::vector<double> affinity;
};

std::vector<MergeCase> merge_cases() {
  SplitMix64 rng(41);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<MergeCase> cases;
  cases.push_back({"no categories", 0, {}});
  cases.push_back({"one category", 1, {0.0}});
  cases.push_back({"two categories", 2, symmetric(2, [](auto, auto) { return 0.25; })});
  cases.push_back({"random values, every sum rounds", 60, symmetric(60, [&](auto, auto) { return rng.next_f64(); })});
  // Magnitudes from 1e-12 to 1e12: a sum taken in another order differs in its last bits.
  cases.push_back({"magnitudes far apart", 50, symmetric(50, [&](auto, auto) {
                     return std::ldexp(rng.next_f64(), static_cast<int>(rng.next_index(80)) - 40);
                   })});
  const double grid[] = {0.0, 0.125, 0.25, 0.5, 0.75, 1.0};
  cases.push_back({"coarse grid, ties everywhere", 70, symmetric(70, [&](auto, auto) { return grid[rng.next_index(6)]; })});
  // Decimal fractions: equal sums taken in different orders round apart, so which pair wins
  // hangs on the order of the additions.
  const double decimals[] = {0.1, 0.2, 0.3, 0.6, 0.7};
  for (int k = 0; k < 4; ++k) {
    cases.push_back({"decimal grid, ties up to rounding", 45, symmetric(45, [&](auto, auto) {
                       return decimals[rng.next_index(5)];
                     })});
  }
  cases.push_back({"all equal", 40, symmetric(40, [](auto, auto) { return 0.5; })});
  cases.push_back({"all zero", 40, symmetric(40, [](auto, auto) { return 0.0; })});
  // Categories 3k, 3k+1 and 3k+2 are copies of one another: equal rows and a full affinity.
  std::vector<double> base = symmetric(20, [&](auto, auto) { return grid[rng.next_index(6)] * rng.next_f64(); });
  cases.push_back({"duplicate categories", 60, symmetric(60, [&](std::size_t i, std::size_t j) {
                     return i / 3 == j / 3 ? 1.0 : base[(i / 3) * 20 + j / 3];
                   })});
  // Point caps of a corpus where every row has its own label: adjacency alone, 0 or 0.5.
  cases.push_back({"every row its own label", 150, symmetric(150, [&](auto, auto) {
                     return rng.next_index(8) == 0 ? 0.5 : 0.0;
                   })});
  cases.push_back({"one hub every category leans to", 50, symmetric(50, [&](std::size_t i, std::size_t j) {
                     return i == 7 || j == 7 ? 0.9 : 0.3 * rng.next_f64();
                   })});
  cases.push_back({"NaN among the values", 50, symmetric(50, [&](auto, auto) {
                     return rng.next_index(10) == 0 ? kNaN : rng.next_f64();
                   })});
  cases.push_back({"nothing but NaN", 12, symmetric(12, [](auto, auto) { return kNaN; })});
  const double odd[] = {-inf, inf, -0.0, 0.0, -1.5, 2.0, kNaN};
  cases.push_back({"infinities, negatives and signed zeros", 40, symmetric(40, [&](auto, auto) {
                     return odd[rng.next_index(7)];
                   })});
  cases.push_back({"nothing above minus infinity", 10, symmetric(10, [&](auto, auto) {
                     return rng.next_index(2) == 0 ? -inf : kNaN;
                   })});
  return cases;
}

TEST(DomainGroupMerge, KeptLinkagesMergeAsTheFullScanToTheBit) {
  for (const MergeCase& c : merge_cases()) {
    const std::size_t n = c.n;
    for (std::size_t target : {std::size_t{0}, std::size_t{1}, std::size_t{2}, n / 3, n / 2, n - std::min<std::size_t>(n, 1),
                               n, n + 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", target " << target);
      EXPECT_EQ(domain_groups::merge_clusters(c.affinity, n, target), scan_merge(c.affinity, n, target));
    }
  }
}

TEST(DomainGroupMerge, GroupsOfALayerAreThoseOfTheFullScan) {
  // Sparse adjacency with some overlaps on top, as many categories with few members give.
  constexpr std::size_t n = 120;
  LayerFixture f(n);
  SplitMix64 rng(5);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (rng.next_index(6) == 0) f.link(i, j, 0.5);
      if (rng.next_index(9) == 0) f.link(i, j, 0.5 + 0.5 * rng.next_f64());
    }
  }
  const std::vector<double> affinity = domain_groups::affinity_matrix(f.layer.spatial_quality, n);
  for (std::size_t requested : {1u, 5u, 40u}) {
    std::vector<DomainGroup> expected;
    for (auto& members : scan_merge(affinity, n, requested)) {
      expected.push_back(domain_groups::summarize_group(f.layer, members));
    }
    const std::vector<DomainGroup> groups = domain_groups::build_domain_groups(f.layer, requested);
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g].member_categories, expected[g].member_categories);
      EXPECT_EQ(groups[g].category_names, expected[g].category_names);
      EXPECT_EQ(groups[g].centroid, expected[g].centroid);
      EXPECT_EQ(groups[g].angular_spread, expected[g].angular_spread);
      EXPECT_EQ(groups[g].total_items, expected[g].total_items);
    }
  }
}

TEST(DomainGroupMerge, AShortMatrixBreaksTheContract) {
  EXPECT_THROW(domain_groups::merge_clusters(std::vector<double>(8, 0.0), 3, 1), ContractFailure);
}

// --- one group --------------------------------------------------------------------------------

TEST(DomainGroupSummary, TwoOrthogonalCategoriesMeetHalfWay) {
  LayerFixture f(3);
  f.layer.categories[0].centroid = {3.0, 0.0, kPi / 2};
  f.layer.categories[2].centroid = {0.5, kPi / 2, kPi / 2};
  const auto g = domain_groups::summarize_group(f.layer, {2, 0});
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
  f.layer.categories[0].centroid = {2.5, kPi, kPi / 2};
  f.layer.categories[1].centroid = {0.7, 0.0, kPi / 2};
  const auto g = domain_groups::summarize_group(f.layer, {0, 1});
  EXPECT_EQ(g.centroid, f.layer.categories[0].centroid);  // radius and all
  EXPECT_NEAR(g.angular_spread, kPi / 2, 1e-15);          // 0 and π around it
  EXPECT_EQ(g.cohesion, 1.0 / (1.0 + g.angular_spread));
}

TEST(DomainGroupSummary, AMemberBeyondTheCategoriesBreaksTheContract) {
  LayerFixture f(2);
  EXPECT_THROW(domain_groups::summarize_group(f.layer, {0, 2}), ContractFailure);
}

}  // namespace
}  // namespace zelvorin::pipeline
