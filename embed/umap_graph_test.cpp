/*
 * Tests the neighbour-graph build. Parameterised corpora check which input error is reported;
 * small fixed corpora check neighbour lists, weights in [0, 1], tie order, the zero row and the
 * clamping of the neighbour count. The calibration and fuzzy-union helpers are checked on
 * hand-made inputs. One test repeats the whole build below 2000 rows step by step and demands
 * exactly equal lists, weights and warm starts. The last checks that 2000 rows switch to an 8-tree
 * forest whose lists agree with exact search on over 95% of neighbours.
 */
#include "embed/umap_graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "embed/pca.hpp"
#include "embed/umap_test_corpus.hpp"

namespace zelvorin::embed {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Rows = std::vector<std::vector<double>>;

// One corpus and the error the build must return for it; PrintTo shows `name` as the case label.
struct ErrorCase {
  const char* name;
  Rows embeddings;
  ProjectionError expected;
};

// The case's name is its test name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class UmapGraphErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every case builds with 15 neighbours, and error() is read only after has_value() is asserted
// false.
TEST_P(UmapGraphErrors, ReportsTheFirstFailingCheck) {
  const auto graph = UmapGraph::build(GetParam().embeddings, 15);
  ASSERT_FALSE(graph.has_value());
  EXPECT_EQ(graph.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, UmapGraphErrors,
    ::testing::Values(ErrorCase{"empty", {}, ProjectionError::empty_input()},
                      ErrorCase{"dim2", {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, ProjectionError::dimension_too_low(2, 3)},
                      // A ragged corpus of three rows reports the ragged row, not the count.
                      ErrorCase{"ragged3", {{1, 2, 3}, {1, 2, 3}, {1, 2}}, ProjectionError::inconsistent_dimension(2, 3, 2)},
                      ErrorCase{"three", {{1, 2, 3}, {1, 2, 4}, {1, 2, 5}}, ProjectionError::too_few_embeddings(3, 4)}));

// With 4 rows, k = min(n − 1, 15) = 3, so each row lists all three others; below the forest
// threshold `ann` stays empty.
TEST(UmapGraph, FourRowsListEachOther) {
  const Rows rows = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  const auto graph = UmapGraph::build(rows, 15);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->k, 3u);
  EXPECT_EQ(graph->dimensionality, 3u);
  EXPECT_FALSE(graph->ann);
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::size_t> others;
    for (std::size_t j = 0; j < 4; ++j)
      if (j != i) others.push_back(j);
    EXPECT_THAT(graph->neighbors[i], ::testing::UnorderedElementsAreArray(others));
    ASSERT_EQ(graph->weights[i].size(), 3u);
    for (double w : graph->weights[i]) {
      EXPECT_GE(w, 0.0);
      EXPECT_LE(w, 1.0);
    }
  }
  // Row 3 is nearest to each axis row; each axis row sees the other two at the same distance.
  EXPECT_EQ(graph->neighbors[0][0], 3u);
  // The graph keeps unit rows: (1, 1, 1) becomes 1/√3 in each coordinate. That is also why row 0
  // ranks row 3 first, at cosine 0.577, against 0 for rows 1 and 2.
  EXPECT_THAT(graph->row(3), ElementsAre(DoubleNear(1 / std::sqrt(3.0), 1e-15), DoubleNear(1 / std::sqrt(3.0), 1e-15),
                                         DoubleNear(1 / std::sqrt(3.0), 1e-15)));

  // A request of 0 neighbours is raised to k = 1, so each row still lists one neighbour.
  const auto one = UmapGraph::build(rows, 0);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->k, 1u);
  for (const auto& list : one->neighbors) EXPECT_EQ(list.size(), 1u);
}

// Rows 0 and 1 are equal, so their cosine is 1 and their distance 0. Each is the other's nearest
// neighbour with membership 1, and the union gives 1 + 1 − 1 = 1.
TEST(UmapGraph, IdenticalRowsAreMutualNeighboursWithWeightOne) {
  const Rows rows = {{2, 1, 0, 0}, {2, 1, 0, 0}, {0, 0, 1, 3}, {1, 0, 0, 2}, {0, 1, 1, 0}};
  const auto graph = UmapGraph::build(rows, 2);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->neighbors[0][0], 1u);
  EXPECT_EQ(graph->neighbors[1][0], 0u);
  EXPECT_EQ(graph->weights[0][0], 1.0);
  EXPECT_EQ(graph->weights[1][0], 1.0);
}

// The zero row cannot be normalised and is stored as the first axis. Its nearest neighbour is
// therefore row 1, the row closest to that axis at cosine 1/√1.0001.
TEST(UmapGraph, ZeroEmbeddingActsAsFirstAxis) {
  const Rows rows = {{0, 0, 0, 0}, {1, 0.01, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const auto graph = UmapGraph::build(rows, 1);
  ASSERT_TRUE(graph.has_value());
  EXPECT_THAT(graph->row(0), ElementsAre(1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(graph->neighbors[0][0], 1u);
}

TEST(UmapGraph, WarmStartsLieOnTheUnitSphere) {
  // The test treats rows i and i + 3 as one cluster and rows i and i + 1 as different clusters.
  const Rows rows = testing::clustered_rows(60, 8, 3, 0.3, 11);
  const auto graph = UmapGraph::build(rows, 5);
  ASSERT_TRUE(graph.has_value());
  ASSERT_EQ(graph->warm_start.size(), 60u);
  // Each warm start is a 3-vector of unit length.
  for (const auto& p : graph->warm_start) EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1.0, 1e-12);
  // Same-cluster rows start closer together than rows of different clusters.
  const auto cosine = [&](std::size_t i, std::size_t j) {
    const auto& a = graph->warm_start[i];
    const auto& b = graph->warm_start[j];
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  double same = 0, other = 0;
  // The loop stops at 57 = 60 − 3, so i + 3 stays in range.
  for (std::size_t i = 0; i < 57; ++i) {
    same += cosine(i, i + 3);
    other += cosine(i, i + 1);
  }
  EXPECT_GT(same, other);
}

TEST(UmapGraph, RowsThatPcaSendsToTheOriginStartFromTheirLeadingComponents) {
  // Identical rows leave PCA nothing to explain: every row projects to the origin.
  const auto leading = UmapGraph::build(Rows(4, std::vector<double>{3, 4, 0, 12}), 3);
  ASSERT_TRUE(leading.has_value());
  for (const auto& p : leading->warm_start) EXPECT_THAT(p, ElementsAre(DoubleNear(0.6, 1e-15), DoubleNear(0.8, 1e-15), 0.0));

  // For (0, 0, 0, 5) the first three unit coordinates are all zero, so the start falls back to (1,
  // 0, 0).
  const auto none = UmapGraph::build(Rows(4, std::vector<double>{0, 0, 0, 5}), 3);
  ASSERT_TRUE(none.has_value());
  for (const auto& p : none->warm_start) EXPECT_THAT(p, ElementsAre(1.0, 0.0, 0.0));
}

TEST(UmapGraph, CalibrationHitsItsTargetSum) {
  const std::vector<std::vector<double>> distances = {{0.1, 0.2, 0.4, 0.8, 1.0, 1.3}, {0.5}, {}, {0.3, 0.3, 0.3, 0.9}};
  const auto m = UmapGraph::smooth_knn_calibration(distances);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0][0], 1.0);  // the nearest neighbour always gets 1
  // Row 0 has six distances, so the target sum is log2 6 ≈ 2.585, reached within the 1e-5
  // tolerance. Memberships fall strictly as the distances rise.
  EXPECT_NEAR(std::accumulate(m[0].begin(), m[0].end(), 0.0), std::log2(6.0), 1e-5);
  for (std::size_t p = 1; p < m[0].size(); ++p) EXPECT_LT(m[0][p], m[0][p - 1]);
  EXPECT_THAT(m[1], ElementsAre(1.0));  // a single neighbour: target 0 unreachable, bandwidth floored
  EXPECT_TRUE(m[2].empty());
  // Ties at the nearest distance all get 1.
  EXPECT_THAT(m[3], ElementsAre(1.0, 1.0, 1.0, ::testing::Lt(1.0)));
}

TEST(UmapGraph, FuzzyUnionSymmetrises) {
  // 0 and 1 list each other; 2 lists 0, but 0 does not list 2.
  const std::vector<std::vector<std::size_t>> neighbors = {{1}, {0, 2}, {0}};
  // The union weight is a + b − ab. For the pair 0–1 this is 0.5 + 0.4 − 0.2 = 0.7. Row 1's entry
  // for row 2 stays 1.0 because row 2 does not list row 1.
  const std::vector<std::vector<double>> memberships = {{0.5}, {0.4, 1.0}, {0.3}};
  const auto w = UmapGraph::fuzzy_union(neighbors, memberships);
  EXPECT_THAT(w[0], ElementsAre(DoubleNear(0.5 + 0.4 - 0.2, 1e-15)));
  EXPECT_THAT(w[1], ElementsAre(DoubleNear(0.7, 1e-15), 1.0));
  EXPECT_THAT(w[2], ElementsAre(0.3));  // one-way: the row's own membership
}

// The graph build below 2000 rows written out: unit rows, full-scan neighbours, distances
// 1 - s floored at 0, the bisection for each row's bandwidth, the fuzzy union and the PCA warm
// start. The build must give the same lists, weights and starts exactly.
TEST(UmapGraph, FollowsTheBuildWrittenOut) {
  Rows rows = testing::clustered_rows(45, 5, 4, 0.6, 33);
  // The twin and the zero row force a distance-0 pair and the first-axis case into the exact
  // comparison.
  rows[9] = rows[2];                            // a twin: distance 0
  rows[20] = std::vector<double>(5, 0.0);       // a zero row: the first axis
  // With n = 45 rows, these requests give k = 1, 1, 7 and 44.
  for (std::size_t n_neighbors : {0u, 1u, 7u, 100u}) {
    const auto graph = UmapGraph::build(rows, n_neighbors);
    ASSERT_TRUE(graph.has_value());
    const std::size_t n = rows.size();
    const std::size_t k = std::max<std::size_t>(1, std::min(n - 1, n_neighbors));
    ASSERT_EQ(graph->k, k);
    Rows unit;
    for (const auto& r : rows) unit.push_back(linalg::l2_normalize(r));
    std::vector<std::vector<std::size_t>> nbr(n);
    std::vector<std::vector<double>> member(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::pair<double, std::size_t>> scored;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        double s = -0.0;
        for (std::size_t t = 0; t < 5; ++t) s += unit[i][t] * unit[j][t];
        scored.emplace_back(s, j);
      }
      // Sorting by descending similarity with stable_sort keeps ties in index order, so the build
      // must also list the lower index first among equal scores.
      std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
      std::vector<double> d;
      for (std::size_t h = 0; h < k; ++h) {
        nbr[i].push_back(scored[h].second);
        // Distance is 1 − s, floored at 0 because rounding can push the cosine of two unit rows
        // slightly above 1.
        d.push_back(1 - scored[h].first > 0 ? 1 - scored[h].first : 0.0);
      }
      const double rho = *std::min_element(d.begin(), d.end());
      // The target is log2 k, and the summed membership grows with sigma. Each round, a sum above
      // the target sets hi and a sum below sets lo. Sigma doubles while hi is infinite, then
      // bisects, for at most 64 rounds. For k = 1 the target is 0 but the nearest term is always
      // 1, so all 64 rounds run.
      const double target = std::log2(static_cast<double>(d.size()));
      double lo = 0, hi = std::numeric_limits<double>::infinity(), sigma = 1;
      for (int round = 0; round < 64; ++round) {
        double psum = 0;
        for (double x : d) psum += std::exp(-std::max(x - rho, 0.0) / sigma);
        if (std::abs(psum - target) < 1e-5) break;
        (psum > target ? hi : lo) = sigma;
        sigma = std::isinf(hi) ? 2 * sigma : (lo + hi) / 2;
      }
      const double mean = std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size());
      // The bandwidth is floored at 0.001 × the mean distance, or at 1e-8 when that is smaller.
      sigma = std::max(sigma, std::max(0.001 * mean, 1e-8));
      for (double x : d) member[i].push_back(std::exp(-std::max(x - rho, 0.0) / sigma));
    }
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(graph->neighbors[i], nbr[i]) << i;
      ASSERT_EQ(graph->weights[i].size(), k);
      for (std::size_t p = 0; p < k; ++p) {
        const std::size_t j = nbr[i][p];
        const double a = member[i][p];
        const auto back = std::find(nbr[j].begin(), nbr[j].end(), i);
        // b is row j's membership for row i, or 0 when j does not list i.
        const double b = back == nbr[j].end() ? 0.0 : member[j][static_cast<std::size_t>(back - nbr[j].begin())];
        EXPECT_EQ(graph->weights[i][p], std::min(a + b - a * b, 1.0)) << i << " " << p;
      }
    }
    // The expected warm start fits PCA with a fixed radius of 1. If the projection has more than
    // double-epsilon magnitude, (r, θ, φ) is converted to Cartesian coordinates with φ measured
    // from +z.
    const auto pca = PcaProjection::fit(rows, RadialStrategy::fixed(1.0));
    ASSERT_TRUE(pca.has_value());
    for (std::size_t i = 0; i < n; ++i) {
      const core::ProjectedPoint pp = pca->project_rich(rows[i]);
      std::array<double, 3> want;
      if (pp.projection_magnitude > 2.220446049250313e-16) {
        const double r = pp.position.r, th = pp.position.theta, ph = pp.position.phi;
        want = {std::sin(ph) * std::cos(th) * r, std::sin(ph) * std::sin(th) * r, std::cos(ph) * r};
      } else {
        // Otherwise the start is the row's first three unit coordinates, renormalised, or (1, 0,
        // 0) when all three are zero.
        want = {unit[i][0], unit[i][1], unit[i][2]};
        const double len = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
        if (len > 2.220446049250313e-16) want = {want[0] / len, want[1] / len, want[2] / len};
        else if (want[0] == 0 && want[1] == 0 && want[2] == 0) want = {1, 0, 0};
      }
      EXPECT_EQ(graph->warm_start[i], want) << i;
    }
  }
}

TEST(UmapGraph, ExactSearchBelowTwoThousandRowsForestFromThere) {
  Rows rows = testing::clustered_rows(2000, 3, 20, 0.2, 12);
  // At 2000 rows the build switches to a forest. Its lists may hold fewer than 10 neighbours and
  // must never hold the row itself.
  const auto forest = UmapGraph::build(rows, 10);
  ASSERT_TRUE(forest.has_value());
  ASSERT_TRUE(forest->ann);
  EXPECT_EQ(forest->ann->size(), 2000u);
  EXPECT_EQ(forest->ann->trees().size(), 8u);
  for (std::size_t i = 0; i < 2000; ++i) {
    EXPECT_LE(forest->neighbors[i].size(), 10u);
    EXPECT_THAT(forest->neighbors[i], ::testing::Not(::testing::Contains(i)));
  }

  rows.pop_back();
  // With 1999 rows the build uses exact search and every list has exactly 10 entries.
  const auto exact = UmapGraph::build(rows, 10);
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->ann);
  std::size_t agree = 0;
  for (std::size_t i = 0; i < 1999; ++i) {
    ASSERT_EQ(exact->neighbors[i].size(), 10u);
    for (std::size_t j : exact->neighbors[i])
      agree += std::count(forest->neighbors[i].begin(), forest->neighbors[i].end(), j);
  }
  // In 3-D the forest finds nearly all exact neighbours.
  EXPECT_GT(static_cast<double>(agree) / 19990.0, 0.95);
}

}  // namespace
}  // namespace zelvorin::embed
