/*
 * Checks the quality rules over plain inputs against hand-worked numbers and independent
 * references, then the pipeline-level metrics built on them. Bridge, territorial, neighbour-edge,
 * modularity and silhouette rules run on tiny hand-made layouts, so each expected figure can be
 * traced by hand. Composites are tested with a Fixed metric, so that only the weight handling is
 * under test. The last tests build small clustered pipelines to confirm that names resolve, that
 * the metric table is filled once on first use and shared by threads, and that pipeline scores
 * equal the plain rules over that table.
 */
#include "tuning/quality/quality_metric.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/coords.hpp"
#include "embed/ann.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::quality_metric {
namespace {

using core::SphericalPoint;
using pipeline::BridgeClassification;
using pipeline::BridgeItem;
using pipeline::BridgeMap;

// A NaN weight, which a composite must drop because NaN is not greater than 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A polar angle of π/2 puts a point on the equator, so the distance between two such points
// follows their theta difference alone.
constexpr double kHalfPi = std::numbers::pi / 2;

// Radius 1 and polar angle π/2; only theta varies, which keeps hand-computed distances to plain
// differences of theta.
SphericalPoint on_equator(double theta) { return {1.0, theta, kHalfPi}; }

// Only the classification is set; the bridge rules under test count items by this field and
// nothing else.
BridgeItem bridge(BridgeClassification c) {
  BridgeItem item;
  item.classification = c;
  return item;
}

// Throws on a failed build, so a test fails at once instead of scoring an empty pipeline.
Pipeline build(std::size_t categories, std::size_t per_category, std::uint64_t seed = 11) {
  const auto corpus = pipeline::testing::clustered(categories, per_category, 8, seed);
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, pipeline::testing::quick_config());
  if (!built) throw std::runtime_error(built.error().message());
  return std::move(*built);
}

// A metric with a fixed score, to see what a composite does with its parts.
class Fixed final : public QualityMetric {
 public:
  Fixed(std::string name, double value) : name_(std::move(name)), value_(value) {}
  std::string_view name() const override { return name_; }
  // Ignores the pipeline and may return a value above 1, which lets the composite's clamp be
  // tested.
  double score(const Pipeline&) const override { return value_; }

 private:
  std::string name_;
  double value_;
};

// Each pair is (value, weight); parts are named m0, m1, … in list order, so a breakdown can be
// matched to its input.
std::vector<CompositeMetric::Part> fixed_parts(std::initializer_list<std::pair<double, double>> value_weight) {
  std::vector<CompositeMetric::Part> parts;
  int i = 0;
  for (const auto& [value, weight] : value_weight) {
    parts.emplace_back(std::make_unique<Fixed>("m" + std::to_string(i++), value), weight);
  }
  return parts;
}

// Coherence is genuine items over all items; diversity is joined unordered pairs over n(n-1)/2.
// For "both orientations", 2 of 3 items are genuine, giving 2/3, and (0,1) and (1,0) join one of 3
// pairs, giving 1/3. For "every pair joined", 3 of 4 items are genuine, giving 0.75. One category
// or none has no pairs, so diversity is 1.
TEST(BridgeRules, CountGenuineItemsAndJoinedPairs) {
  const auto G = BridgeClassification::Genuine;
  const auto O = BridgeClassification::OverlapArtifact;
  const auto W = BridgeClassification::Weak;
  struct Case {
    const char* what;
    BridgeMap bridges;
    std::size_t n_categories;
    double coherence;
    double diversity;
  };
  const std::vector<Case> cases = {
      {"no bridges", {}, 3, 1.0, 0.0},
      {"empty lists only", {{{0, 1}, {}}, {{1, 2}, {}}}, 3, 1.0, 0.0},
      {"none genuine", {{{0, 1}, {bridge(O), bridge(W)}}, {{1, 2}, {bridge(W)}}}, 3, 0.5, 0.0},
      {"both orientations count once", {{{0, 1}, {bridge(G)}}, {{1, 0}, {bridge(G), bridge(W)}}}, 3, 2.0 / 3.0,
       1.0 / 3.0},
      {"every pair joined", {{{0, 1}, {bridge(G)}}, {{2, 0}, {bridge(G)}}, {{1, 2}, {bridge(O), bridge(G)}}}, 3,
       0.75, 1.0},
      {"one category", {{{0, 0}, {bridge(W)}}}, 1, 0.5, 1.0},
      {"no category", {}, 0, 1.0, 1.0},
  };
  // Exact equality is expected; each figure is a ratio of small counts.
  for (const Case& c : cases) {
    EXPECT_EQ(bridge_coherence(c.bridges), c.coherence) << c.what;
    EXPECT_EQ(bridge_diversity(c.bridges, c.n_categories), c.diversity) << c.what;
  }
}

// Each pair scores sqrt(e_i · e_j), floored at 0.05, with a missing entry counted as 1; the result
// is the mean over all pairs.
TEST(TerritorialHealthRule, MissingExclusivityCountsAsOneAndEveryPairAtLeastFloor) {
  pipeline::SpatialQuality quality;
  quality.exclusivity = {0.0, 1.0};  // the third category has no entry
  // Pairs (0,1) and (0,2) floor at 0.05; (1,2) is sqrt(1 * 1).
  EXPECT_DOUBLE_EQ(territorial_health(quality, 3), (0.05 + 0.05 + 1.0) / 3.0);
  // sqrt(0.25 × 0.64) = sqrt(0.16) = 0.4, which is above the floor.
  quality.exclusivity = {0.25, 0.64};
  EXPECT_DOUBLE_EQ(territorial_health(quality, 2), 0.4);
  // A single category has no pairs and gets the fixed score 1.
  EXPECT_EQ(territorial_health(quality, 1), 1.0);
  quality.exclusivity.clear();
  // With every entry missing, each pair's factor is sqrt(1 · 1) = 1.
  EXPECT_EQ(territorial_health(quality, 4), 1.0);
}

// With k = 1, point 0 takes 1 (distance 1), point 1 takes 2 (0.5), point 2 ties between 1 and 3
// and takes 1, point 3 takes 2, and point 4 takes 3. Deduplicated, these are the four edges
// listed.
TEST(NeighbourEdges, ClampKAndBreakTiesByLowerIndex) {
  // Five points on the equator; point 2 sits midway between 1 and 3.
  const std::vector<SphericalPoint> points = {on_equator(0.0), on_equator(1.0), on_equator(1.5), on_equator(2.0),
                                              on_equator(3.0)};
  using Edges = std::vector<std::pair<std::size_t, std::size_t>>;
  // k 0 acts as 1: 2's nearest are 1 and 3 at equal distance, the lower index wins.
  EXPECT_EQ(neighbour_edges(points, 0), (Edges{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // k = 0 is clamped up to 1, so both calls give the same graph.
  EXPECT_EQ(neighbour_edges(points, 1), neighbour_edges(points, 0));
  // k above n - 1 acts as n - 1: every pair once.
  EXPECT_EQ(neighbour_edges(points, 99).size(), 10u);
  // A single position has no neighbour, so there are no edges even with k = 3.
  EXPECT_TRUE(neighbour_edges(std::span(points).first(1), 3).empty());
}

// A stable sort of all distances, kept apart from the code under test.
std::vector<std::pair<std::size_t, std::size_t>> brute_force_edges(const std::vector<SphericalPoint>& points,
                                                                   std::size_t k) {
  // The set removes duplicate (i, j) pairs and yields them in ascending order, matching the order
  // neighbour_edges returns.
  std::set<std::pair<std::size_t, std::size_t>> edges;
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::vector<std::pair<double, std::size_t>> others;
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (j != i) others.emplace_back(coords::angular_distance(points[i], points[j]), j);
    }
    // A stable sort keeps equal distances in index order, so the lower index wins a tie, as in the
    // rule under test.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    // Each point adds its first k neighbours, stored with the smaller index first so that both
    // directions meet in one set entry.
    for (std::size_t t = 0; t < k; ++t) edges.emplace(std::min(i, others[t].second), std::max(i, others[t].second));
  }
  return {edges.begin(), edges.end()};
}

// The radius varies in [1, 2) while the neighbour rule uses angular distance.
std::vector<SphericalPoint> scattered(std::size_t n, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<SphericalPoint> points;
  for (std::size_t i = 0; i < n; ++i) {
    // Coarse angles, so exact distance ties occur and the tie rule matters.
    const double theta = std::floor(rng.next_f64() * 64.0) / 64.0 * 2.0 * std::numbers::pi;
    const double phi = std::floor(rng.next_f64() * 32.0) / 32.0 * std::numbers::pi;
    points.push_back({1.0 + rng.next_f64(), theta, phi});
  }
  return points;
}

// One item below the limit must match the brute-force reference exactly; at the limit, the edges
// must match a forest built separately.
TEST(NeighbourEdges, ExactBelowTwoThousandItemsAndTheForestFromThere) {
  const auto below = scattered(kExactNeighbourLimit - 1, 3);
  EXPECT_EQ(neighbour_edges(below, 5), brute_force_edges(below, 5));

  const auto at = scattered(kExactNeighbourLimit, 3);
  std::vector<std::vector<double>> rows;
  for (const SphericalPoint& p : at) {
    // The forest is built over the Cartesian form of the points, not their spherical coordinates.
    const auto c = coords::spherical_to_cartesian(p);
    rows.push_back({c.x, c.y, c.z});
  }
  // The expected edges depend on this exact forest configuration, so this test breaks if the
  // configuration used by neighbour_edges changes.
  const auto forest = embed::AnnIndex::build(rows, embed::AnnConfig{8, 40, 0xa00f0e57});
  std::set<std::pair<std::size_t, std::size_t>> expected;
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Every item's 5 forest neighbours, merged into undirected pairs with i < j.
    for (const auto& [j, dot] : forest.neighbors_of(i, 5)) expected.emplace(std::min(i, j), std::max(i, j));
  }
  const auto edges = neighbour_edges(at, 5);
  EXPECT_EQ(edges, (std::vector<std::pair<std::size_t, std::size_t>>(expected.begin(), expected.end())));
}

TEST(GraphModularityRule, MatchesHandComputedPartitions) {
  // Two tight triples far apart; with k = 2 each triple is a triangle: m = 6, L = 3, D = 6 per
  // category, Q = 2 (3/6 - (6/12)^2) = 0.5.
  MetricTable table;
  table.positions = {on_equator(0.0), on_equator(0.01), on_equator(0.02),
                     on_equator(3.0), on_equator(3.01), on_equator(3.02)};
  table.category_indices = {0, 0, 0, 1, 1, 1};
  EXPECT_DOUBLE_EQ(graph_modularity(table, 2, 2), 0.5);

  // Labels that cut across the triangles: L = (1, 1), D = (6, 6) -> 2 (1/6 - 1/4) < 0, clamped.
  table.category_indices = {0, 1, 0, 1, 0, 1};
  // Cross labels leave one in-category edge per triangle: (0,2) and (3,5).
  EXPECT_EQ(graph_modularity(table, 2, 2), 0.0);

  // An unlabelled item still counts in m but in no D_c: the second triple has one item
  // without a category. L = (3, 1), D = (6, 4), m = 6: 3/6 - 1/4 + 1/6 - 1/9.
  table.category_indices = {0, 0, 0, 1, 1, std::nullopt};
  EXPECT_DOUBLE_EQ(graph_modularity(table, 2, 2), 0.5 - 0.25 + 1.0 / 6.0 - 1.0 / 9.0);

  // Degenerate inputs.
  EXPECT_EQ(graph_modularity(table, 1, 2), 1.0);
  MetricTable single;
  single.positions = {on_equator(0.0)};
  single.category_indices = {0};
  // One position gives no edges, so the degenerate score 1 applies.
  EXPECT_EQ(graph_modularity(single, 2, 15), 1.0);
}

// Modularity written from its matrix definition, Q = (1/2m) Σ_ij (A_ij - k_i k_j / 2m) δ(c_i, c_j),
// on the same neighbour graph: an independent check of the per-category sums.
double matrix_modularity(const std::vector<std::pair<std::size_t, std::size_t>>& edges,
                         const std::vector<std::size_t>& category, std::size_t n) {
  // An unweighted, symmetric adjacency matrix built from the deduplicated edges.
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  for (const auto& [i, j] : edges) a[i][j] = a[j][i] = 1.0;
  std::vector<double> k(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) k[i] += a[i][j];
  }
  // Each undirected edge counts once in m, so 2m is twice the edge count.
  const double two_m = 2.0 * static_cast<double>(edges.size());
  double q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (category[i] == category[j]) q += a[i][j] - k[i] * k[j] / two_m;
    }
  }
  return q / two_m;
}

// Residues of item % 7 make clusters in the ratio 3:2:1:1. The theta offsets of 1.5 with 0.8 of
// jitter keep the clusters apart. About a fifth of items draw a random label, which may match
// their cluster.
TEST(GraphModularityRule, AgreesWithTheMatrixDefinitionOnRandomLayouts) {
  for (const std::size_t k_neighbors : {1u, 4u, 9u}) {
    SCOPED_TRACE(k_neighbors);
    SplitMix64 rng(17 + k_neighbors);
    MetricTable table;
    std::vector<std::size_t> category;
    // Four loose clusters of uneven size with a fifth of the items labelled at random.
    for (std::size_t item = 0; item < 150; ++item) {
      const std::size_t c = item % 7 < 3 ? 0 : item % 7 < 5 ? 1 : item % 7 < 6 ? 2 : 3;
      table.positions.push_back({1.0, 1.5 * static_cast<double>(c) + 0.8 * rng.next_f64(),
                                 0.4 + 0.8 * rng.next_f64()});
      category.push_back(rng.next_f64() < 0.2 ? static_cast<std::size_t>(rng.next_f64() * 4) : c);
      table.category_indices.push_back(category.back());
    }
    const double expected = matrix_modularity(neighbour_edges(table.positions, k_neighbors), category, 150);
    // The layout must have real community structure; graph_modularity clamps negative values to 0,
    // and such a value would not match the unclamped matrix form.
    ASSERT_GT(expected, 0.1);
    // n_categories is 4 to match labels 0 to 3.
    EXPECT_NEAR(graph_modularity(table, 4, k_neighbors), expected, 1e-12);
  }
}

TEST(ClusterSilhouetteRule, MatchesAReferenceFigure) {
  // Centroids at θ = 0 and π/2 on the equator; the item at 0.9 leans to the other centroid.
  // Reference computed once in Python from s = (b - a) / max(a, b) with plain angle differences.
  MetricTable table;
  table.positions = {on_equator(0.1), on_equator(0.3), on_equator(1.2), on_equator(1.0), on_equator(0.9)};
  table.category_indices = {0, 0, 1, 1, 0};
  const std::vector<SphericalPoint> centroids = {on_equator(0.0), on_equator(kHalfPi)};
  EXPECT_NEAR(cluster_silhouette(table, centroids), 0.7561473158816956, 1e-12);

  // Unlabelled items are not scored.
  table.category_indices = {0, 0, 1, 1, std::nullopt};
  // Item 4, at θ 0.9, is 0.9 from its own centroid but about 0.67 from the other, so its
  // silhouette is negative; leaving it unscored raises the mean.
  EXPECT_GT(cluster_silhouette(table, centroids), 0.7561473158816956);
  // A single centroid gives the fixed score 1.
  EXPECT_EQ(cluster_silhouette(table, std::span(centroids).first(1)), 1.0);
}

TEST(ClusterSilhouetteRule, ItemsOnTheirCentroidsScoreOneOnlyWhenTheCentroidsDiffer) {
  const std::vector<SphericalPoint> distinct = {on_equator(0.0), on_equator(1.0), on_equator(2.0)};
  MetricTable table;
  table.positions = {on_equator(0.0), on_equator(1.0), on_equator(2.0), on_equator(0.0)};
  table.category_indices = {0, 1, 2, 0};
  // An item on its own centroid has a = 0 and b > 0, so s = 1, which maps to 1.
  EXPECT_EQ(cluster_silhouette(table, distinct), 1.0);

  // A fully collapsed layout: every item and every centroid at one point. Nothing separates
  // the categories, so it must not score as a perfect clustering.
  const std::vector<SphericalPoint> collapsed = {on_equator(0.5), on_equator(0.5), on_equator(0.5)};
  table.positions.assign(4, on_equator(0.5));
  // With a = b = 0, s = 0 / eps = 0, which maps to 0.5.
  EXPECT_EQ(cluster_silhouette(table, collapsed), 0.5);
}

// Weights (2, 0, -1) keep only the first, with weight 1, so the score is 0.4. Weights (NaN, 1, 3)
// normalise to 0.25 and 0.75, so the score is 0.25 · 0.5 + 0.75 · 1 = 0.875. With no parts kept,
// the score is 0. A single part of value 3 is clamped to 1.
TEST(CompositeMetricRule, DropsNonPositiveWeightsAndNormalisesTheRest) {
  // The pipeline is only needed to call score; Fixed never reads it.
  const Pipeline p = build(2, 4);
  struct Case {
    const char* what;
    std::vector<CompositeMetric::Part> parts;
    std::vector<double> weights;
    double score;
  };
  std::vector<Case> cases;
  cases.push_back({"2, 0, -1 keeps the first at 1", fixed_parts({{0.4, 2}, {1.0, 0}, {1.0, -1}}), {1.0}, 0.4});
  cases.push_back({"NaN is dropped", fixed_parts({{1.0, kNaN}, {0.5, 1}, {1.0, 3}}), {0.25, 0.75}, 0.875});
  cases.push_back({"all non-positive keeps none", fixed_parts({{1.0, 0}, {1.0, -2}, {1.0, kNaN}}), {}, 0.0});
  cases.push_back({"sum above 1 is clamped", fixed_parts({{3.0, 1}}), {1.0}, 1.0});
  for (Case& c : cases) {
    const CompositeMetric metric("mix", std::move(c.parts));
    EXPECT_EQ(metric.name(), "mix");
    std::vector<double> weights;
    // parts() lists only the kept parts, so dropped metrics are removed, not stored with weight 0.
    for (const auto& part : metric.parts()) weights.push_back(part.second);
    EXPECT_EQ(weights, c.weights) << c.what;
    EXPECT_DOUBLE_EQ(metric.score(p), c.score) << c.what;
    const QualityBreakdown breakdown = metric.evaluate(p);
    EXPECT_DOUBLE_EQ(breakdown.score, c.score) << c.what;
    ASSERT_EQ(breakdown.components.size(), weights.size()) << c.what;
    for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_EQ(breakdown.components[i].weight, weights[i]);
  }
}

// Part order must match construction order, and each component's value must equal that metric's
// own score.
TEST(NamedComposites, ListTheirPartsInOrderWithTheirWeights) {
  const Pipeline p = build(3, 8);
  struct Case {
    CompositeMetric metric;
    std::vector<std::pair<std::string, double>> parts;
  };
  Case cases[] = {
      {default_composite(),
       {{"bridge_diversity", 0.3}, {"territorial_health", 0.25}, {"cluster_silhouette", 0.25}, {"graph_modularity", 0.2}}},
      {connectivity_composite(), {{"graph_modularity", 0.4}, {"bridge_diversity", 0.35}, {"territorial_health", 0.25}}},
  };
  for (const Case& c : cases) {
    const QualityBreakdown breakdown = c.metric.evaluate(p);
    ASSERT_EQ(breakdown.components.size(), c.parts.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const QualityComponent& part = breakdown.components[i];
      EXPECT_EQ(part.name, c.parts[i].first);
      EXPECT_DOUBLE_EQ(part.weight, c.parts[i].second);
      EXPECT_EQ(part.value, metric_by_name(part.name)->score(p)) << part.name;
      sum += part.weight * part.value;
    }
    // Exact equality: the composite's score is the clamped weighted sum in part order.
    EXPECT_EQ(breakdown.score, std::clamp(sum, 0.0, 1.0));
    EXPECT_EQ(c.metric.score(p), breakdown.score);
  }
}

TEST(MetricNames, SelectTheirMetricAndUnitMetricsHaveNoComponents) {
  const Pipeline p = build(3, 8);
  for (const char* name : {"bridge_coherence", "bridge_diversity", "graph_modularity", "cluster_silhouette",
                           "territorial_health", "default_composite", "connectivity_composite"}) {
    const auto metric = metric_by_name(name);
    ASSERT_NE(metric, nullptr) << name;
    EXPECT_EQ(metric->name(), name);
    const double score = metric->score(p);
    EXPECT_GE(score, 0.0) << name;
    EXPECT_LE(score, 1.0) << name;
    const QualityBreakdown breakdown = metric->evaluate(p);
    EXPECT_EQ(breakdown.score, score) << name;
    // Only the two composites report components.
    EXPECT_EQ(breakdown.components.empty(), std::string_view(name).find("composite") == std::string_view::npos);
  }
  // Names are matched whole: a partial name or an empty name selects nothing.
  EXPECT_EQ(metric_by_name("silhouette"), nullptr);
  EXPECT_EQ(metric_by_name(""), nullptr);
}

// bridge_coherence is left out because its score depends on bridge items, not on the category
// count.
TEST(MetricsOnPipelines, OneCategoryScoresOneWithoutBuildingTheTable) {
  const Pipeline p = build(1, 6);
  for (const char* name : {"bridge_diversity", "graph_modularity", "cluster_silhouette", "territorial_health"}) {
    EXPECT_EQ(metric_by_name(name)->score(p), 1.0) << name;
  }
  // None of the four metrics built the table, so with one category they never reach it.
  EXPECT_EQ(p.metric_table_if_filled(), nullptr);
}

// The first GraphModularity score fills the table; later scores, including silhouette, reuse the
// same object at the same address.
TEST(MetricsOnPipelines, TableHoldsIndexedPositionsAndLayerIndicesAndIsBuiltOnce) {
  const Pipeline p = build(3, 8);
  EXPECT_EQ(p.metric_table_if_filled(), nullptr);
  const GraphModularity modularity(15);
  const double first = modularity.score(p);
  const MetricTable* table = p.metric_table_if_filled();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(modularity.score(p), first);
  EXPECT_EQ(ClusterSilhouette().score(p), ClusterSilhouette().score(p));
  EXPECT_EQ(p.metric_table_if_filled(), table);

  ASSERT_EQ(table->positions.size(), p.size());
  ASSERT_EQ(table->category_indices.size(), p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Table entry i holds the position of the item p.ids()[i] in the index.
    EXPECT_EQ(table->positions[i], p.index().get(p.ids()[i])->position);
    ASSERT_TRUE(table->category_indices[i].has_value());
    // Each category index points into the layer's categories, at the entry named by the item's
    // category.
    EXPECT_EQ(p.layer().categories[*table->category_indices[i]].name, p.categories()[i]);
  }
  // The pipeline-level scores are the plain rules over that table.
  std::vector<SphericalPoint> centroids;
  // Centroids are listed in layer order, so index c matches category index c in the table.
  for (const auto& c : p.layer().categories) centroids.push_back(c.centroid);
  EXPECT_EQ(first, graph_modularity(*table, 3, 15));
  EXPECT_EQ(ClusterSilhouette().score(p), cluster_silhouette(*table, centroids));
}

// Eight threads score at once; the default composite reads the table through graph_modularity and
// cluster_silhouette.
TEST(MetricsOnPipelines, ConcurrentScoringSharesOneTableAndAgrees) {
  const Pipeline p = build(4, 10, 5);
  const auto metric = default_composite();
  std::vector<double> scores(8, -1.0);
  {
    std::vector<std::jthread> threads;
    // t is captured by value, so each thread writes only its own slot.
    for (std::size_t t = 0; t < scores.size(); ++t) threads.emplace_back([&, t] { scores[t] = metric.score(p); });
  }
  for (double s : scores) EXPECT_EQ(s, scores[0]);
  const MetricTable* table = p.metric_table_if_filled();
  ASSERT_NE(table, nullptr);
  // A later score reuses the same table, as the unchanged pointer shows.
  EXPECT_EQ(metric.score(p), scores[0]);
  EXPECT_EQ(p.metric_table_if_filled(), table);
}

}  // namespace
}  // namespace zelvorin::quality_metric
