/*
 * Tests the sphere layout built from a neighbour graph: the a, b curve fit, input checks, epoch
 * behaviour, category and anchor forces, edge weighting, the neighbour-preservation score and the
 * placement of new points. reference_curve and reference_layout write the curve search and every
 * epoch step out as plain loops. Two tests demand that fit_curve and fit_layout match them bit for
 * bit, so any change to force order, random draws or arithmetic shows up there. A fixture fits 60
 * clustered rows before each placement test, and a last test covers the 2000-row input that
 * carries an approximate neighbour forest.
 */
#include "embed/umap_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/coords.hpp"
#include "embed/umap_test_corpus.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {
namespace {

using ::testing::DoubleNear;
using Rows = std::vector<std::vector<double>>;

// Sums squared gaps between 1/(1 + a·x^(2b)) and its target over 300 samples of x from 0 to 3 in
// steps of 3/299. The target is 1 up to min_dist and exp(-(x - min_dist)) past it. At x = 0 both
// sides are 1 for any positive b, so that sample adds nothing.
double curve_error(double a, double b, double min_dist) {
  double err = 0;
  for (int l = 0; l < 300; ++l) {
    const double x = l * 3.0 / 299.0;
    const double y = min_dist >= x ? 1.0 : std::exp(-(x - min_dist));
    const double d = 1.0 / (1.0 + a * std::pow(x, 2 * b)) - y;
    err += d * d;
  }
  return err;
}

// Plain three-term dot product. It is a cosine only when both positions have unit length, as
// layout positions do, so a test comparing a placed mean divides by the mean's length.
double cosine(const Position& a, const Position& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// 8 neighbours, 60 epochs and no category force; every other field keeps its default, so fits
// built from this share seed and learning rate.
UmapLayoutConfig small_config() {
  UmapLayoutConfig c;
  c.n_neighbors = 8;
  c.n_epochs = 60;
  c.category_weight = 0.0;
  return c;
}

// Label i is i % clusters, the rule clustered_rows uses for cluster membership; n = 5 and clusters
// = 2 give 0, 1, 0, 1, 0.
std::vector<std::uint32_t> cluster_labels(std::size_t n, std::size_t clusters) {
  std::vector<std::uint32_t> labels(n);
  for (std::size_t i = 0; i < n; ++i) labels[i] = static_cast<std::uint32_t>(i % clusters);
  return labels;
}

// Mean cosine between layout positions of the same label minus that of different labels.
double category_contrast(const std::vector<Position>& positions, const std::vector<std::uint32_t>& labels) {
  // Each unordered pair is visited once and counted under same or different label.
  double same = 0, other = 0;
  std::size_t ns = 0, no = 0;
  for (std::size_t i = 0; i < positions.size(); ++i)
    for (std::size_t j = i + 1; j < positions.size(); ++j) {
      const double c = cosine(positions[i], positions[j]);
      if (labels[i] == labels[j]) {
        same += c;
        ++ns;
      } else {
        other += c;
        ++no;
      }
    }
  return same / static_cast<double>(ns) - other / static_cast<double>(no);
}

TEST(UmapCurve, GridSearchApproachesTheLeastSquaresFit) {
  // The least-squares optimum for min_dist 0.1 lies near a = 1.577, b = 0.895.
  const UmapCurve c = fit_curve(0.1);
  // Besides loose bounds on a and b, the grid result's error may exceed the quoted optimum's by at
  // most 1%.
  EXPECT_NEAR(c.a, 1.577, 0.03);
  EXPECT_NEAR(c.b, 0.895, 0.01);
  EXPECT_LE(curve_error(c.a, c.b, 0.1), curve_error(1.577, 0.895, 0.1) * 1.01);
  // min_dist 0 targets exp(-x) everywhere; the fit stays inside its search box.
  const UmapCurve z = fit_curve(0.0);
  // These are the outer bounds of reference_curve's search: a from 10^-3 to 10^1, b from 0.1 to
  // 2.5.
  EXPECT_GE(z.a, 1e-3);
  EXPECT_LE(z.a, 10.0);
  EXPECT_GE(z.b, 0.1);
  EXPECT_LE(z.b, 2.5);
  // The curve fitted for min_dist 0 must fit the pure exponential better than the 0.1 curve does.
  EXPECT_LT(curve_error(z.a, z.b, 0.0), curve_error(c.a, c.b, 0.0));
}

TEST(UmapLayout, LabelCountIsCheckedEvenWithoutCategoryForces) {
  const Rows rows = testing::clustered_rows(20, 5, 2, 0.3, 1);
  UmapLayoutConfig config = small_config();
  config.category_weight = 0.0;
  // 19 labels for 20 rows fail, although a zero category weight means they would never be read.
  const std::vector<std::uint32_t> labels(19, 0);
  const auto fit = UmapSphereProjection::fit(rows, labels, RadialStrategy::magnitude(), config);
  ASSERT_FALSE(fit.has_value());
  EXPECT_EQ(fit.error(), ProjectionError::auxiliary_length_mismatch(20, 19));
  // Graph errors come through unchanged.
  const auto few = UmapSphereProjection::fit(Rows(3, {1, 2, 3}), std::nullopt, RadialStrategy::magnitude(), config);
  ASSERT_FALSE(few.has_value());
  EXPECT_EQ(few.error(), ProjectionError::too_few_embeddings(3, 4));
}

TEST(UmapLayout, ZeroOrOneEpochKeepsTheWarmStart) {
  const Rows rows = testing::clustered_rows(40, 6, 4, 0.3, 2);
  const auto graph = UmapGraph::build(rows, 6);
  ASSERT_TRUE(graph.has_value());
  for (std::size_t epochs : {0u, 1u}) {
    UmapLayoutConfig config = small_config();
    config.n_epochs = epochs;
    const auto fit = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
    ASSERT_TRUE(fit.has_value());
    // With one epoch the step is 0; only the renormalisation may touch the last bits.
    for (std::size_t i = 0; i < graph->warm_start.size(); ++i) {
      for (std::size_t k = 0; k < 3; ++k) {
        // Zero epochs run no step, so positions must equal the warm start exactly.
        if (epochs == 0) {
          EXPECT_EQ(fit->positions()[i][k], graph->warm_start[i][k]);
        } else {
          EXPECT_NEAR(fit->positions()[i][k], graph->warm_start[i][k], 1e-15);
        }
      }
    }
    EXPECT_GT(fit->neighbor_preservation(), 0.0);
    EXPECT_LE(fit->neighbor_preservation(), 1.0);
  }
}

TEST(UmapLayout, PreservesNeighboursBetterThanItsWarmStart) {
  const Rows rows = testing::clustered_rows(240, 16, 6, 0.5, 3);
  const auto graph = UmapGraph::build(rows, 10);
  ASSERT_TRUE(graph.has_value());
  UmapLayoutConfig config = small_config();
  // The zero-epoch fit gives the warm start's score as a baseline, which 100 epochs must beat by
  // more than 0.05.
  config.n_epochs = 0;
  const auto warm = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  config.n_epochs = 100;
  const auto laid = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  ASSERT_TRUE(warm.has_value() && laid.has_value());
  EXPECT_GT(laid->neighbor_preservation(), warm->neighbor_preservation() + 0.05);
  // Each step rescales every point to unit length.
  for (const Position& p : laid->positions()) EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1.0, 1e-12);

  // Reproducible on the seed; another seed draws other negative samples.
  const auto again = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  // All random draws come from one SplitMix64 stream seeded by config.seed, so equal inputs give
  // equal positions.
  EXPECT_EQ(laid->positions(), again->positions());
  config.seed = 7;
  const auto other = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  EXPECT_NE(laid->positions(), other->positions());
}

TEST(UmapLayout, CategoryForcesGatherCategories) {
  const Rows rows = testing::clustered_rows(120, 8, 4, 0.6, 4);
  // With 4 labels and 4 clusters, the label of row i is its cluster.
  const auto labels = cluster_labels(120, 4);
  const auto graph = UmapGraph::build(rows, 8);
  ASSERT_TRUE(graph.has_value());
  UmapLayoutConfig config = small_config();
  const auto plain = UmapSphereProjection::fit_layout(*graph, labels, RadialStrategy::magnitude(), config);
  // A positive weight adds, per point and epoch, a pull toward a same-label partner and a push
  // from one different-label point.
  config.category_weight = 3.0;
  const auto gathered = UmapSphereProjection::fit_layout(*graph, labels, RadialStrategy::magnitude(), config);
  ASSERT_TRUE(plain.has_value() && gathered.has_value());
  EXPECT_GT(category_contrast(gathered->positions(), labels), category_contrast(plain->positions(), labels) + 0.1);
}

TEST(UmapLayout, SingletonAndSingleCategoriesAreSafe) {
  const Rows rows = testing::clustered_rows(30, 5, 3, 0.3, 5);
  const auto graph = UmapGraph::build(rows, 5);
  ASSERT_TRUE(graph.has_value());
  UmapLayoutConfig config = small_config();
  config.category_weight = 2.0;
  std::vector<std::uint32_t> with_singleton = cluster_labels(30, 2);
  with_singleton[7] = 99;  // a category of one member draws no same-category partner
  const std::vector<std::uint32_t> one_category(30, 4);  // no different-category partner exists
  // Label 99 holds only row 7, so its partner draw is skipped; with one category, all eight draws
  // for a foreign point fail and no push applies. Positions must still be unit length.
  for (const auto& labels : {with_singleton, one_category}) {
    const auto fit = UmapSphereProjection::fit_layout(*graph, labels, RadialStrategy::magnitude(), config);
    ASSERT_TRUE(fit.has_value());
    for (const Position& p : fit->positions()) EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1.0, 1e-12);
  }
}

TEST(UmapLayout, AnchorHoldsItemsNearTheirWarmStart) {
  const Rows rows = testing::clustered_rows(80, 8, 4, 0.5, 6);
  const auto graph = UmapGraph::build(rows, 8);
  ASSERT_TRUE(graph.has_value());
  // Mean cosine between fitted positions and warm starts: larger means closer, so the anchored fit
  // must score higher.
  const auto drift = [&](const UmapSphereProjection& fit) {
    double sum = 0;
    for (std::size_t i = 0; i < 80; ++i) sum += cosine(fit.positions()[i], graph->warm_start[i]);
    return sum / 80.0;
  };
  UmapLayoutConfig config = small_config();
  const auto free = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  config.warm_start_anchor = 20.0;
  const auto anchored = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  ASSERT_TRUE(free.has_value() && anchored.has_value());
  EXPECT_GT(drift(*anchored), drift(*free));
}

TEST(UmapLayout, EdgeWeightsCountMutualPairsOnce) {
  UmapGraph graph;
  // Only rows 0 and 1 list each other; row 2 lists 1, which does not list 2.
  graph.neighbors = {{1, 2}, {0}, {1}};
  graph.weights = {{0.8, 0.6}, {0.8}, {0.4}};
  const auto w = UmapSphereProjection::layout_edge_weights(graph);
  EXPECT_THAT(w[0], ::testing::ElementsAre(0.4, 0.6));  // 0-1 mutual, 0-2 one-way
  // Row 1's 0.8 toward 0 is halved because row 0 lists 1; row 2's 0.4 stays whole because row 1
  // does not list 2.
  EXPECT_THAT(w[1], ::testing::ElementsAre(0.4));
  EXPECT_THAT(w[2], ::testing::ElementsAre(0.4));
}

TEST(UmapLayout, NeighbourPreservationCountsSharedNeighbours) {
  // Four points on a great circle; graph neighbours agree for rows 0 and 1, not for row 2.
  const std::vector<Position> positions = {{1, 0, 0}, {0.8, 0.6, 0}, {0, 1, 0}, {-1, 0, 0}};
  // Row 0's nearest other point is 1 (dot 0.8), a hit. Row 1's two nearest are 0 and 2 (0.8, 0.6),
  // both hits. Row 2's nearest is 1 (0.6), not its listed 3. Row 3 lists nothing and is skipped,
  // giving (1 + 1 + 0) / 3.
  const std::vector<std::vector<std::size_t>> neighbors = {{1}, {0, 2}, {3}, {}};
  EXPECT_DOUBLE_EQ(UmapSphereProjection::neighbor_preservation_score(positions, neighbors), 2.0 / 3.0);
  // When no row lists a neighbour nothing is counted and the score is 1, also for a single point.
  EXPECT_EQ(UmapSphereProjection::neighbor_preservation_score(positions, {{}, {}, {}, {}}), 1.0);
  EXPECT_EQ(UmapSphereProjection::neighbor_preservation_score({{1, 0, 0}}, {{}}), 1.0);
}

TEST(UmapLayout, InconsistentHandMadeGraphsAreContractFailures) {
  UmapGraph good;
  good.neighbors = {{1}, {0}};
  good.weights = {{1.0}, {1.0}};
  good.training = {1, 0, 0, 0, 1, 0};
  good.warm_start = {{1, 0, 0}, {0, 1, 0}};
  good.dimensionality = 3;
  good.k = 1;
  ASSERT_TRUE(UmapSphereProjection::fit_layout(good, std::nullopt, RadialStrategy::magnitude(), small_config()));

  std::vector<UmapGraph> broken(4, good);
  broken[0].neighbors[1] = {5};       // neighbour out of range
  broken[1].weights[0].clear();       // weight list shorter than the neighbour list
  broken[2].warm_start.pop_back();    // a row without a warm start
  broken[3].training.pop_back();      // training rows shorter than rows × dimensionality
  // Each inconsistency must throw ContractFailure rather than return an error value.
  for (const UmapGraph& graph : broken) {
    EXPECT_THROW(UmapSphereProjection::fit_layout(graph, std::nullopt, RadialStrategy::magnitude(), small_config()),
                 ContractFailure);
  }
}

// The layout written out step by step, independently of the implementation's structure: the
// curve grid search, the per-epoch forces in their draw order, the Adam step on the tangent
// plane and the full-scan neighbour score. The fit must reproduce it bit for bit.
struct ReferenceLayout {
  std::vector<Position> positions;
  double score = 0;
};

UmapCurve reference_curve(double min_dist) {
  std::vector<double> xs, ys;
  for (int l = 0; l < 300; ++l) {
    xs.push_back(l * 3.0 / 299.0);
    ys.push_back(min_dist >= xs.back() ? 1.0 : std::exp(-(xs.back() - min_dist)));
  }
  // a is searched in log10 space from -3 to 1 and b linearly from 0.1 to 2.5; round 0 tries a 25 ×
  // 25 grid, the five later rounds 9 × 9.
  double a = 1, b = 1, best = std::numeric_limits<double>::infinity();
  double lo_a = -3, hi_a = 1, lo_b = 0.1, hi_b = 2.5;
  for (int round = 0; round < 6; ++round) {
    const int s = round == 0 ? 24 : 8;
    for (int i = 0; i <= s; ++i) {
      const double ca = std::pow(10.0, lo_a + i * (hi_a - lo_a) / s);
      for (int j = 0; j <= s; ++j) {
        const double cb = lo_b + j * (hi_b - lo_b) / s;
        double err = 0;
        for (int l = 0; l < 300; ++l) {
          const double d = 1.0 / (1.0 + ca * std::pow(xs[l], 2 * cb)) - ys[l];
          err += d * d;
        }
        // The strict comparison keeps the first of equal errors in i-then-j order, so the
        // implementation must scan in the same order.
        if (err < best) {
          best = err;
          a = ca;
          b = cb;
        }
      }
    }
    // Each round halves both ranges around the best point, clipped to the outer box. After round 0
    // the log10(a) range of width 4 becomes log10(a) ± 1, and b becomes b ± 0.6.
    const double qa = (hi_a - lo_a) / 4, qb = (hi_b - lo_b) / 4, la = std::log10(a);
    lo_a = std::max(la - qa, -3.0);
    hi_a = std::min(la + qa, 1.0);
    lo_b = std::max(b - qb, 0.1);
    hi_b = std::min(b + qb, 2.5);
  }
  return {a, b};
}

// Runs fit_layout's epochs as plain loops; labels is null for an unlabelled fit.
ReferenceLayout reference_layout(const UmapGraph& g, const std::vector<std::uint32_t>* labels,
                                 const UmapLayoutConfig& c) {
  const auto [a, b] = reference_curve(c.min_dist);
  const std::size_t n = g.neighbors.size();
  // True when row j lists i among its graph neighbours.
  const auto lists = [&](std::size_t j, std::size_t i) {
    return std::find(g.neighbors[j].begin(), g.neighbors[j].end(), i) != g.neighbors[j].end();
  };
  // Labels become class numbers in order of first appearance: labels 4, 9, 4 give classes 0, 1, 0
  // with members {0, 2} and {1}.
  std::vector<std::size_t> cls(n);
  std::vector<std::vector<std::size_t>> members;
  // Labels with weight 0, or a weight without labels, leave category forces off.
  const bool categories = labels && c.category_weight > 0;
  if (categories) {
    std::vector<std::uint32_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      const auto at = std::find(seen.begin(), seen.end(), (*labels)[i]);
      cls[i] = static_cast<std::size_t>(at - seen.begin());
      if (at == seen.end()) {
        seen.push_back((*labels)[i]);
        members.emplace_back();
      }
      members[cls[i]].push_back(i);
    }
  }
  // m and v are per-point Adam moments, starting at zero and carried across epochs.
  std::vector<Position> p = g.warm_start, m(n, Position{}), v(n, Position{});
  SplitMix64 rng(c.seed);
  for (std::size_t t = 1; t <= c.n_epochs; ++t) {
    std::vector<Position> grad(n, Position{});
    // Every force in an epoch reads this snapshot, so the order in which points are visited does
    // not change the gradient.
    const std::vector<Position> start = p;
    const auto apply = [&](std::size_t i, const Position& target, double w, bool attract, std::size_t other) {
      // D points from the target to i. Attraction's coefficient is positive and the step subtracts
      // the gradient, so i moves toward the target; repulsion's coefficient is negative.
      const Position D = {start[i][0] - target[0], start[i][1] - target[1], start[i][2] - target[2]};
      const double d2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
      double coef;
      if (attract) {
        // The squared distance is floored at 1e-6 inside the power b - 1, and in both places for
        // repulsion, so coincident points give finite coefficients.
        coef = 2 * a * b * std::pow(std::max(d2, 1e-6), b - 1) / (1 + a * std::pow(d2, b));
      } else {
        const double e = std::max(d2, 1e-6);
        coef = -2 * b / ((1 + a * std::pow(e, b)) * e);
      }
      for (int k = 0; k < 3; ++k) {
        grad[i][k] += coef * w * D[k];
        // The other point gets the opposite contribution; the anchor passes n as other, so only i
        // moves.
        if (other < n) grad[other][k] -= coef * w * D[k];
      }
    };
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t q = 0; q < g.neighbors[i].size(); ++q) {
        const std::size_t j = g.neighbors[i][q];
        // When j also lists i, the pair is visited from both ends, so each visit carries half the
        // weight.
        const double w = lists(j, i) ? g.weights[i][q] / 2 : g.weights[i][q];
        apply(i, start[j], w, true, j);
        // negative_sample_rate draws per edge. A draw equal to i is consumed but applies no force,
        // which keeps the random stream aligned with the implementation.
        for (std::size_t s = 0; s < c.negative_sample_rate; ++s) {
          const std::size_t r = rng.next_u64() % n;
          if (r != i) apply(i, start[r], w, false, r);
        }
      }
    }
    if (categories) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto& mem = members[cls[i]];
        const std::size_t L = mem.size();
        if (L > 1) {
          // Picks uniformly among the other L - 1 members: if the draw is i, the last member is
          // taken instead. For members {2, 5, 9} and i = 5, r = 0 gives 2 and r = 1 gives 9.
          const std::size_t r = rng.next_u64() % (L - 1);
          const std::size_t partner = mem[r] == i ? mem[L - 1] : mem[r];
          apply(i, start[partner], c.category_weight, true, partner);
        }
        // Up to eight draws seek a point of another class; the first found is pushed away and
        // drawing stops. A singleton class still draws here.
        for (int draw = 0; draw < 8; ++draw) {
          const std::size_t f = rng.next_u64() % n;
          if (cls[f] != cls[i]) {
            apply(i, start[f], c.category_weight, false, f);
            break;
          }
        }
      }
    }
    if (c.warm_start_anchor > 0) {
      for (std::size_t i = 0; i < n; ++i) apply(i, g.warm_start[i], c.warm_start_anchor, true, n);
    }
    // The rate falls linearly to zero at the last epoch: base 0.2 over 7 epochs gives 0.2 × 6/7 at
    // t = 1 and 0 at t = 7.
    const double lr = c.learning_rate * (1 - static_cast<double>(t) / static_cast<double>(c.n_epochs));
    for (std::size_t i = 0; i < n; ++i) {
      // Removing the gradient's component along the unit position leaves its tangent-plane part,
      // so steps move along the sphere.
      const double pg = p[i][0] * grad[i][0] + p[i][1] * grad[i][1] + p[i][2] * grad[i][2];
      Position next;
      for (int k = 0; k < 3; ++k) {
        const double gt = grad[i][k] - p[i][k] * pg;
        m[i][k] = 0.9 * m[i][k] + 0.09999999999999998 * gt;
        v[i][k] = 0.999 * v[i][k] + 0.0010000000000000009 * (gt * gt);
        // Bias-corrected Adam step with epsilon 1e-8; both corrections use the current epoch t.
        next[k] = p[i][k] - lr * (m[i][k] / (1 - std::pow(0.9, static_cast<double>(t)))) /
                                (std::sqrt(v[i][k] / (1 - std::pow(0.999, static_cast<double>(t)))) + 1e-8);
      }
      const double len = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
      // The step is rescaled to unit length; a result no longer than that tiny bound leaves the
      // point unmoved.
      if (len > 2.220446049250313e-16) p[i] = {next[0] / len, next[1] / len, next[2] / len};
    }
  }
  double sum = 0;
  std::size_t counted = 0;
  // For each row with listed neighbours, all other points are ranked by dot product and the top ki
  // checked against the list; the stable sort puts lower indices first on ties.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t ki = g.neighbors[i].size();
    if (ki == 0) continue;
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) scored.emplace_back(p[i][0] * p[j][0] + p[i][1] * p[j][1] + p[i][2] * p[j][2], j);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::size_t hits = 0;
    for (std::size_t h = 0; h < ki; ++h) hits += lists(i, scored[h].second) ? 1 : 0;
    sum += static_cast<double>(hits) / static_cast<double>(ki);
    ++counted;
  }
  return {p, counted == 0 ? 1.0 : sum / static_cast<double>(counted)};
}

TEST(UmapCurve, MatchesTheGridSearchWrittenOut) {
  // Exact equality: the implementation must evaluate the same grid in the same arithmetic order.
  for (double min_dist : {0.0, 0.1, 0.25, 1.0}) {
    const UmapCurve got = fit_curve(min_dist);
    const UmapCurve want = reference_curve(min_dist);
    EXPECT_EQ(got.a, want.a) << min_dist;
    EXPECT_EQ(got.b, want.b) << min_dist;
  }
}

TEST(UmapLayout, EpochsFollowTheForcesAndTheirDrawOrder) {
  const Rows rows = testing::clustered_rows(36, 6, 3, 0.5, 21);
  const auto graph = UmapGraph::build(rows, 6);
  ASSERT_TRUE(graph.has_value());
  std::vector<std::uint32_t> labels = cluster_labels(36, 3);
  labels[5] = 77;  // a category of one
  struct Case {
    bool labelled;
    double category_weight;
    double anchor;
  };
  // No forces; category force; category plus anchor; and an unlabelled fit whose category weight
  // must be ignored, leaving only the anchor.
  for (const Case& k : {Case{false, 0.0, 0.0}, Case{true, 1.5, 0.0}, Case{true, 2.0, 0.7}, Case{false, 1.5, 0.3}}) {
    UmapLayoutConfig config = small_config();
    config.n_epochs = 7;
    config.negative_sample_rate = 3;
    config.learning_rate = 0.2;
    config.category_weight = k.category_weight;
    config.warm_start_anchor = k.anchor;
    config.seed = 0x5eed;
    const auto fit = UmapSphereProjection::fit_layout(
        *graph, k.labelled ? std::optional<std::span<const std::uint32_t>>(labels) : std::nullopt,
        RadialStrategy::magnitude(), config);
    ASSERT_TRUE(fit.has_value());
    const ReferenceLayout want = reference_layout(*graph, k.labelled ? &labels : nullptr, config);
    // Positions and score must match exactly, so a change to force order or draw count fails here.
    EXPECT_EQ(fit->positions(), want.positions) << k.category_weight << " " << k.anchor;
    EXPECT_EQ(fit->neighbor_preservation(), want.score) << k.category_weight << " " << k.anchor;
  }
}

// Fits 60 clustered rows of six values before each test; the optional lets SetUp emplace the fit
// after checking it succeeded.
class UmapProjectionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_ = testing::clustered_rows(60, 6, 3, 0.4, 8);
    rows_[10] = rows_[4];  // identical training rows: the first one answers
    auto fit = UmapSphereProjection::fit(rows_, std::nullopt, RadialStrategy::magnitude(), small_config());
    ASSERT_TRUE(fit.has_value());
    fit_.emplace(std::move(*fit));
  }
  Rows rows_;
  std::optional<UmapSphereProjection> fit_;
};

TEST_F(UmapProjectionFixture, TrainingEmbeddingsComeBackAtTheirPositions) {
  for (std::size_t i : {0u, 4u, 10u, 59u}) {
    // Row 10 duplicates row 4, so it resolves to row 4.
    const std::size_t owner = i == 10 ? 4 : i;
    const auto [v, confidence] = fit_->place_new_point(rows_[i]);
    // An embedding equal to a training row gets that row's stored position exactly, with
    // confidence 1.
    EXPECT_EQ(v, fit_->positions()[owner]);
    EXPECT_EQ(confidence, 1.0);
    const core::ProjectedPoint p = fit_->project_rich(rows_[i]);
    EXPECT_EQ(p.certainty, 1.0);
    EXPECT_NEAR(p.projection_magnitude, 1.0, 1e-12);
    // With the magnitude strategy the radius is the embedding's Euclidean norm.
    EXPECT_NEAR(p.position.r, std::sqrt(std::inner_product(rows_[i].begin(), rows_[i].end(), rows_[i].begin(), 0.0)),
                1e-12);
    const core::CartesianPoint d = coords::unit_direction(p.position);
    EXPECT_NEAR(d.x * v[0] + d.y * v[1] + d.z * v[2], 1.0, 1e-12);
  }
}

TEST_F(UmapProjectionFixture, NewPointsLandAmongTheirNeighbours) {
  std::vector<double> near = rows_[5];
  // A small shift keeps row 5 among the nearest rows without matching it exactly.
  near[0] += 0.01;
  const auto [v, confidence] = fit_->place_new_point(near);
  EXPECT_GT(confidence, 0.0);
  EXPECT_LE(confidence, 1.0);
  // The placed vector is a weighted mean, usually shorter than unit length, so it is divided by
  // its length first.
  EXPECT_GT(cosine(v, fit_->positions()[5]) / std::hypot(v[0], v[1], v[2]), 0.8);

  // A zero embedding is placed like the unit vector on the first axis.
  const std::vector<double> zero(6, 0.0);
  std::vector<double> axis(6, 0.0);
  axis[0] = 1.0;
  EXPECT_EQ(fit_->place_new_point(zero), fit_->place_new_point(axis));
  const core::SphericalPoint z = fit_->project(zero);
  // The zero embedding keeps a defined direction, but its radius under the magnitude strategy is
  // 0.
  EXPECT_EQ(z.r, 0.0);
}

TEST_F(UmapProjectionFixture, PlacementFollowsTheWeightedMeanWrittenOut) {
  const std::size_t n = rows_.size();
  const std::size_t k = fit_->k();
  for (std::size_t probe_row : {5u, 17u, 33u}) {
    std::vector<double> probe = rows_[probe_row];
    // Shifting two coordinates moves the probe off its own training row, so placement goes through
    // the weighted mean.
    probe[probe_row % 6] += 0.3;
    probe[(probe_row + 1) % 6] -= 0.2;
    const std::vector<double> q = linalg::l2_normalize(probe);
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t j = 0; j < n; ++j) {
      // Starting at -0.0, as dot_many does, gives sums bit-identical to a sum with no initial
      // term.
      double s = -0.0;
      // training() is row-major: row j starts at j × 6.
      for (std::size_t t = 0; t < q.size(); ++t) s += q[t] * fit_->training()[j * 6 + t];
      scored.emplace_back(s, j);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    // Keeps the k highest scores, or every row if there are fewer.
    scored.resize(std::min(k, n));
    const double s_max = scored.front().first;
    std::vector<double> w;
    double total = 0;
    for (const auto& [s, j] : scored) {
      // exp(8 (s - s_max)) gives the best row weight 1; a row 0.09 lower weighs exp(-0.72), about
      // 0.49.
      w.push_back(std::exp(8.0 * (s - s_max)));
      total += w.back();
    }
    Position v{0, 0, 0};
    for (std::size_t h = 0; h < scored.size(); ++h) {
      for (std::size_t c = 0; c < 3; ++c) v[c] += (w[h] / total) * fit_->positions()[scored[h].second][c];
    }
    const auto [got, confidence] = fit_->place_new_point(probe);
    EXPECT_EQ(got, v) << probe_row;
    // Confidence is the mean's length capped at 1: agreeing neighbours give values near 1,
    // scattered ones less.
    EXPECT_EQ(confidence, std::min(1.0, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]))) << probe_row;
  }
}

TEST_F(UmapProjectionFixture, WrongLengthIsAContractFailure) {
  try {
    fit_->project(std::vector<double>{1, 2, 3});
    ADD_FAILURE() << "no contract failure";
  } catch (const ContractFailure& e) {
    // A 3-value embedding against 6-dimensional rows fails with exactly this message.
    EXPECT_EQ(e.message(), "expected dimension 6, got 3");
  }
  const UmapSphereProjection fixed = *UmapSphereProjection::fit(rows_, std::nullopt, RadialStrategy::fixed(2.5), small_config());
  // Under RadialStrategy::fixed(2.5) the radius is 2.5 rather than the row's norm.
  EXPECT_EQ(fixed.project(rows_[1]).r, 2.5);
}

TEST(UmapLayout, PlacementUsesTheForestFromTwoThousandRows) {
  UmapLayoutConfig config = small_config();
  config.n_epochs = 0;  // the placement path, not the optimisation, is under test
  // At 2000 rows the graph carries an approximate neighbour forest, which the fit reuses.
  Rows rows = testing::clustered_rows(2000, 4, 10, 0.2, 9);
  const auto graph = UmapGraph::build(rows, 5);
  ASSERT_TRUE(graph.has_value());
  const auto big = UmapSphereProjection::fit_layout(*graph, std::nullopt, RadialStrategy::magnitude(), config);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->ann(), graph->ann);  // shared, not copied
  EXPECT_EQ(big->ann()->size(), 2000u);
  std::vector<double> q = rows[3];
  q[1] += 0.05;
  const auto [v, confidence] = big->place_new_point(q);
  EXPECT_GT(confidence, 0.5);

  // The neighbour score also switches to a forest, one built over the layout positions.
  std::vector<std::vector<double>> positions;
  for (const Position& p : big->positions()) positions.emplace_back(p.begin(), p.end());
  // The expected score ranks positions through a forest with the default config, asking each row
  // for as many neighbours as it lists.
  const AnnIndex over_positions = AnnIndex::build_normalized(positions, kDefaultAnnConfig);
  double sum = 0;
  for (std::size_t i = 0; i < 2000; ++i) {
    const auto& listed = graph->neighbors[i];
    std::size_t shared = 0;
    for (const auto& [j, s] : over_positions.neighbors_of(i, listed.size())) {
      shared += std::find(listed.begin(), listed.end(), j) != listed.end() ? 1 : 0;
    }
    sum += static_cast<double>(shared) / static_cast<double>(listed.size());
  }
  // Exact equality, so the fit must build its forest identically and sum rows in index order.
  EXPECT_EQ(big->neighbor_preservation(), sum / 2000.0);

  // With 1999 rows there is no forest, and k is n_neighbors.
  rows.pop_back();
  const auto small = UmapSphereProjection::fit(rows, std::nullopt, RadialStrategy::magnitude(), config);
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(small->ann());
  EXPECT_EQ(small->k(), config.n_neighbors);
}

}  // namespace
}  // namespace zelvorin::embed
