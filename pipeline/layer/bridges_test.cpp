/*
 * Tests bridge detection, the category graph, bridge quality and bridge weights. Small hand-built
 * corpora make the cosines and distances easy to trace, and seeded random corpora are checked
 * against a brute-force scan or a pair-by-pair rebuild of the graph. The helpers build categories
 * from a mean, members and an equatorial centroid. They also build a SpatialQuality holding only
 * what detection reads: exclusivities, EVR, the bridge threshold and optional Voronoi cells. Most
 * tests look up an ordered pair in the returned BridgeMap with pair_list and check item order,
 * classifications and strengths. Parallel runs are compared with a one-thread arena, and repeated
 * runs check that the same contract failure is reported each time.
 */
#include "pipeline/layer/bridges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "core/coords.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"
#include "support/rng.hpp"

namespace zelvorin::pipeline {
namespace {

using Embeddings = std::vector<std::vector<double>>;
using Adjacency = std::vector<std::vector<CategoryEdge>>;

// A point on the equator at longitude `theta`.
SphericalPoint equator(double theta) { return SphericalPoint{1.0, theta, std::numbers::pi / 2}; }

// Unit vector along `axis` in `dim` dimensions.
std::vector<double> axis(std::size_t axis, std::size_t dim) {
  // Requires axis < dim. The vector has norm 1, so any vector's cosine with it is that vector's
  // component on the axis divided by its norm.
  std::vector<double> v(dim, 0.0);
  v[axis] = 1.0;
  return v;
}

// Names the category after its first member, or "c0" when it has none, and sets member_count to
// the list size. Every other field keeps its default unless a test sets it.
CategorySummary category(std::vector<double> mean, std::vector<std::size_t> members,
                         SphericalPoint centroid = equator(0)) {
  CategorySummary c;
  c.name = "c" + std::to_string(members.empty() ? 0 : members.front());
  c.member_count = members.size();
  c.member_indices = std::move(members);
  c.mean_embedding = std::move(mean);
  c.centroid = centroid;
  return c;
}

// What detection reads of the spatial quality: exclusivity 1 (territorial factor 1), no Voronoi
// cells, EVR 1 and the threshold Q that EVR gives with the default settings.
SpatialQuality quality(std::size_t n, double evr = 1.0, double threshold = 0.5) {
  // Gives every category exclusivity 1.0, so each territorial factor is sqrt(1 · 1) = 1. A
  // strength is then just the harmonic mean of its two affinities unless a test overrides the
  // list.
  SpatialQuality q;
  q.exclusivity.assign(n, 1.0);
  q.evr = evr;
  q.bridge_threshold = threshold;
  return q;
}

double harmonic(double a, double b) { return 2 * a * b / (a + b); }

// Tests compare stored affinities against this value exactly instead of recomputing the cosine
// formula.
double cosine(const std::vector<double>& a, const std::vector<double>& b) { return *coords::cosine_similarity(a, b); }

// Null means detection stored no list for the ordered pair, so there is no bridge from s to t. The
// pointer aims into the map and is valid only while the map lives.
const std::vector<BridgeItem>* pair_list(const BridgeMap& bridges, std::size_t s, std::size_t t) {
  auto found = bridges.find({s, t});
  return found == bridges.end() ? nullptr : &found->second;
}

// Two categories on axes 0 and 1; item 0 is the one under test, item 1 anchors category 1.
struct Candidate {
  const char* name;
  std::vector<double> embedding;
  // Passed as the bridge threshold Q of the spatial quality.
  double threshold;
  // Whether pair (0, 1) must end up with a bridge list.
  bool bridges;
};

TEST(DetectBridges, CandidateNeedsBothAffinitiesPositiveAndTheTargetAboveTheThreshold) {
  // (0.8, 0.4) gives a_t exactly Q · a_s: both cosines share one denominator and 0.8 is 2 × 0.4 in binary.
  const std::vector<Candidate> cases = {
      {"target clearly above Q times source", {0.8, 0.41}, 0.5, true},
      {"target exactly Q times source is not above it", {0.8, 0.40}, 0.5, false},
      {"source affinity negative", {-0.1, 0.9}, 0.5, false},
      {"source affinity zero", {0.0, 1.0}, 0.5, false},
      {"negative Q still needs a positive target", {0.5, -0.1}, -1.0, false},
      {"negative Q with a positive target", {0.5, 0.1}, -1.0, true},
      {"zero embedding has no affinity", {0.0, 0.0}, 0.5, false},
      {"NaN embedding never bridges", {std::numeric_limits<double>::quiet_NaN(), 1.0}, 0.5, false},
  };
  // The means are axes 0 and 1, so item 0's affinities are x/|e| and y/|e|. The rule a_s > 0, a_t
  // > 0, a_t > Q · a_s therefore reduces to x > 0, y > 0, y > Q · x. For (0.8, 0.41) that is 0.41
  // > 0.4, so the item bridges. Each case rebuilds the corpus, so nothing carries over between
  // cases.
  for (const Candidate& c : cases) {
    SCOPED_TRACE(c.name);
    const Embeddings embeddings = {c.embedding, axis(1, 2)};
    const std::vector<CategorySummary> categories = {category(axis(0, 2), {0}), category(axis(1, 2), {1})};
    const auto [adjacency, bridges] =
        detect_bridges(categories, embeddings, quality(2, 1.0, c.threshold), PipelineConfig{});
    EXPECT_EQ(pair_list(bridges, 0, 1) != nullptr, c.bridges);
    EXPECT_EQ(pair_list(bridges, 1, 0), nullptr);  // item 1 sits on its own mean
  }
}

TEST(DetectBridges, BridgeItemCarriesAffinitiesAndTerritoriallyScaledStrength) {
  // Item 0 leans toward both other categories; item 3 belongs to category 2 and leans toward 0.
  const Embeddings embeddings = {{1.0, 0.9, 0.7}, axis(1, 3), axis(2, 3), {0.6, 0.0, 1.0}};
  // Item 0 = (1, 0.9, 0.7) has positive affinity to all three axis means, and both targets exceed
  // half its source affinity, so it bridges 0→1 and 0→2. Item 3 = (0.6, 0, 1) bridges 2→0 because
  // 0.6 > 0.5 · 1. Its affinity to axis 1 is zero, so it gets no list toward category 1.
  const std::vector<CategorySummary> categories = {
      category(axis(0, 3), {0}), category(axis(1, 3), {1}), category(axis(2, 3), {2, 3})};
  SpatialQuality q = quality(3);
  q.exclusivity = {0.9, 0.4};  // category 2 lies beyond the list: its factor is 1.0
  const auto [adjacency, bridges] = detect_bridges(categories, embeddings, q, PipelineConfig{});

  struct Expected {
    std::size_t s, t, item;
    double tf;
  };
  // tf is the geometric mean of the two exclusivities: sqrt(0.9 · 0.4) = 0.6 for pair (0, 1).
  // Category 2 has no entry and counts as 1.0, giving sqrt(0.9) ≈ 0.949 in both directions between
  // 0 and 2.
  for (const Expected& e : {Expected{0, 1, 0, std::sqrt(0.9 * 0.4)}, Expected{0, 2, 0, std::sqrt(0.9 * 1.0)},
                            Expected{2, 0, 3, std::sqrt(1.0 * 0.9)}}) {
    SCOPED_TRACE(testing::Message() << e.s << " -> " << e.t);
    const auto* list = pair_list(bridges, e.s, e.t);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    const BridgeItem& item = list->front();
    const double a_s = cosine(embeddings[e.item], categories[e.s].mean_embedding);
    const double a_t = cosine(embeddings[e.item], categories[e.t].mean_embedding);
    EXPECT_EQ(item.item_index, e.item);
    EXPECT_EQ(item.source_category, e.s);
    EXPECT_EQ(item.target_category, e.t);
    // Compared exactly because detection must store the very cosine that coords::cosine_similarity
    // returns.
    EXPECT_EQ(item.affinity_to_source, a_s);
    EXPECT_EQ(item.affinity_to_target, a_t);
    EXPECT_DOUBLE_EQ(item.bridge_strength, harmonic(a_s, a_t) * e.tf);
    // Detection leaves the relation empty.
    EXPECT_FALSE(item.relation.has_value());
  }
  // Three lists in all: two from item 0 and one from item 3. The axis anchors bridge nowhere.
  EXPECT_EQ(bridges.size(), 3u);
}

// Category 0 on axis 0 with members leaning by y toward axis 1 or axis 2; the strength grows with y.
struct LeaningCorpus {
  Embeddings embeddings;
  std::vector<CategorySummary> categories;

  // Members are numbered in list order and the two anchors follow them. With {0.6, 0.9, 0.75} and
  // {}, items 0–2 are members of category 0 and items 3 and 4 anchor categories 1 and 2. The
  // anchors lie on their own means, so they bridge nowhere.
  LeaningCorpus(const std::vector<double>& toward_1, const std::vector<double>& toward_2) {
    std::vector<std::size_t> members;
    for (double y : toward_1) {
      members.push_back(embeddings.size());
      embeddings.push_back({1.0, y, 0.0});
    }
    for (double y : toward_2) {
      members.push_back(embeddings.size());
      embeddings.push_back({1.0, 0.0, y});
    }
    const std::size_t first_anchor = embeddings.size();
    embeddings.push_back(axis(1, 3));
    embeddings.push_back(axis(2, 3));
    categories = {category(axis(0, 3), members), category(axis(1, 3), {first_anchor}),
                  category(axis(2, 3), {first_anchor + 1})};
  }
};

// Keeps the list's stored order, strongest first, so expectations read left to right by falling
// strength.
std::vector<BridgeClassification> classes(const std::vector<BridgeItem>& list) {
  std::vector<BridgeClassification> out;
  for (const BridgeItem& item : list) out.push_back(item.classification);
  return out;
}

constexpr auto G = BridgeClassification::Genuine;
constexpr auto W = BridgeClassification::Weak;
constexpr auto O = BridgeClassification::OverlapArtifact;

TEST(DetectBridges, MedianOfAllStrengthsSplitsGenuineFromWeak) {
  {
    SCOPED_TRACE("three strengths: the middle one is the median");
    const LeaningCorpus corpus({0.6, 0.9, 0.75}, {});
    const auto [adjacency, bridges] =
        detect_bridges(corpus.categories, corpus.embeddings, quality(3), PipelineConfig{});
    const auto* list = pair_list(bridges, 0, 1);
    ASSERT_NE(list, nullptr);
    // Strongest first: items 1 (0.9), 2 (0.75), 0 (0.6).
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].item_index, 1u);
    EXPECT_EQ((*list)[1].item_index, 2u);
    EXPECT_EQ((*list)[2].item_index, 0u);
    // The strengths are about 0.704, 0.686 and 0.643. The median 0.686 is item 2's own strength
    // and item 2 is genuine, so a strength equal to the median counts as genuine.
    EXPECT_EQ(classes(*list), (std::vector{G, G, W}));
  }
  {
    // Four strengths spread over two pairs: the median is the upper middle of all of them, so
    // neither member of the weaker pair is genuine (a per-pair median would make 0.7 genuine).
    SCOPED_TRACE("four strengths over two pairs");
    // Harmonic strengths for y = 0.6, 0.7, 0.8, 0.9 are about 0.643, 0.675, 0.694 and 0.704. The
    // upper middle, 0.694, is the median, so only the pair (0, 2) items reach it.
    const LeaningCorpus corpus({0.6, 0.7}, {0.8, 0.9});
    const auto [adjacency, bridges] =
        detect_bridges(corpus.categories, corpus.embeddings, quality(3), PipelineConfig{});
    ASSERT_NE(pair_list(bridges, 0, 1), nullptr);
    ASSERT_NE(pair_list(bridges, 0, 2), nullptr);
    EXPECT_EQ(classes(*pair_list(bridges, 0, 1)), (std::vector{W, W}));
    EXPECT_EQ(classes(*pair_list(bridges, 0, 2)), (std::vector{G, G}));
  }
}

TEST(DetectBridges, ClassificationNeedsEnoughExplainedVariance) {
  const LeaningCorpus corpus({0.6, 0.7, 0.8, 0.9}, {});
  struct Case {
    double evr;
    std::vector<BridgeClassification> expected;
  };
  // min_evr_for_classification from the default config is the boundary. An EVR equal to it still
  // classifies, while the next double below it, zero and NaN all leave every item Weak.
  const double min_evr = PipelineConfig{}.bridges.min_evr_for_classification;
  for (const Case& c : {Case{min_evr, {G, G, W, W}}, Case{std::nextafter(min_evr, 0.0), {W, W, W, W}},
                        Case{0.0, {W, W, W, W}}, Case{std::numeric_limits<double>::quiet_NaN(), {W, W, W, W}}}) {
    SCOPED_TRACE(c.evr);
    const auto [adjacency, bridges] =
        detect_bridges(corpus.categories, corpus.embeddings, quality(3, c.evr), PipelineConfig{});
    ASSERT_NE(pair_list(bridges, 0, 1), nullptr);
    EXPECT_EQ(classes(*pair_list(bridges, 0, 1)), c.expected);
  }
}

TEST(DetectBridges, CrowdedCapsMakeOverlapArtifactsHoweverStrong) {
  // Pair (0, 1) has exclusivities 0 and 0: factor 0.05 < 0.3. Pair (0, 2) keeps factor 1, so its
  // strengths dominate the median and stay genuine.
  const LeaningCorpus corpus({0.95, 0.99}, {0.6, 0.7});
  SpatialQuality q = quality(3);
  // With every exclusivity zero, each factor drops to the 0.05 floor, so both pairs are artifacts.
  q.exclusivity = {0.0, 0.0, 0.0};
  {
    const auto [adjacency, bridges] =
        detect_bridges(corpus.categories, corpus.embeddings, q, PipelineConfig{});
    EXPECT_EQ(classes(*pair_list(bridges, 0, 1)), (std::vector{O, O}));
    EXPECT_EQ(classes(*pair_list(bridges, 0, 2)), (std::vector{O, O}));
  }
  // Only category 1 is at zero. Pair (0, 1) has sqrt(1 · 0) = 0 and takes the floor, while pair
  // (0, 2) keeps sqrt(1 · 1) = 1.
  q.exclusivity = {1.0, 0.0, 1.0};
  {
    const auto [adjacency, bridges] =
        detect_bridges(corpus.categories, corpus.embeddings, q, PipelineConfig{});
    EXPECT_EQ(classes(*pair_list(bridges, 0, 1)), (std::vector{O, O}));
    EXPECT_EQ(classes(*pair_list(bridges, 0, 2)), (std::vector{G, G}));
    // The artifacts' strengths carry the floor factor 0.05.
    const BridgeItem& strongest = pair_list(bridges, 0, 1)->front();
    EXPECT_DOUBLE_EQ(strongest.bridge_strength,
                     harmonic(strongest.affinity_to_source, strongest.affinity_to_target) * 0.05);
  }
}

TEST(DetectBridges, EqualStrengthsKeepDetectionOrder) {
  // Items 0, 2, 4 are one embedding; 1 and 3 lean harder. More than sixteen equal items so that
  // an unstable sort would shuffle them.
  Embeddings embeddings;
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < 40; ++i) {
    members.push_back(i);
    // Even items (1, 0.7) and odd items (1, 0.9) give two groups of twenty equal strengths, and
    // the odd group is stronger. The list must read 1, 3, …, 39 and then 0, 2, …, 38, each group
    // in member order.
    embeddings.push_back(i % 2 == 0 ? std::vector{1.0, 0.7} : std::vector{1.0, 0.9});
  }
  // Item 40 is category 1's only member and lies on its mean.
  embeddings.push_back(axis(1, 2));
  const std::vector<CategorySummary> categories = {category(axis(0, 2), members), category(axis(1, 2), {40})};
  const auto [adjacency, bridges] =
      detect_bridges(categories, embeddings, quality(2), PipelineConfig{});
  const auto* list = pair_list(bridges, 0, 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 40u);
  for (std::size_t k = 0; k < 20; ++k) {
    EXPECT_EQ((*list)[k].item_index, 2 * k + 1);
    EXPECT_EQ((*list)[20 + k].item_index, 2 * k);
  }
}

TEST(CategoryGraph, EveryPairHasAnEdgeWeightedByDistanceVoronoiAndBridges) {
  // Centroids at longitudes 0, 0.4, 1.0 and 2.5; category 0 bridges only to 1, and its Voronoi
  // neighbours are 1 and 3.
  const Embeddings embeddings = {{1.0, 0.8, 0.0, 0.0}, {1.0, 0.9, 0.0, 0.0}, axis(1, 4), axis(2, 4), axis(3, 4)};
  // Items 0 and 1 lean toward axis 1 only, so (0, 1) is the only bridged pair. The single members
  // of categories 1–3 lie on their means.
  const std::vector<CategorySummary> categories = {
      category(axis(0, 4), {0, 1}, equator(0.0)), category(axis(1, 4), {2}, equator(0.4)),
      category(axis(2, 4), {3}, equator(1.0)), category(axis(3, 4), {4}, equator(2.5))};
  SpatialQuality q = quality(4);
  // Only category 0 has a Voronoi cell. The neighbour factor is read from the source's cell, which
  // is why 1→0 weighs the plain distance.
  q.voronoi_cells = {spatial::VoronoiRegion{.neighbors = {1, 3}, .index = 0, .area = 1.0}};
  const auto [adjacency, bridges] = detect_bridges(categories, embeddings, q, PipelineConfig{});

  ASSERT_EQ(adjacency.size(), 4u);
  for (std::size_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(adjacency[s].size(), 3u);
    for (std::size_t k = 0; k + 1 < 3; ++k) EXPECT_LE(adjacency[s][k].weight, adjacency[s][k + 1].weight);
    for (const CategoryEdge& edge : adjacency[s]) {
      EXPECT_NE(edge.target, s);
      // The distance is the exact centroid angle, before any Voronoi or bridge factor.
      EXPECT_EQ(edge.distance, coords::angular_distance(categories[s].centroid, categories[edge.target].centroid));
    }
  }
  // The only bridged edge.
  const auto* list = pair_list(bridges, 0, 1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  const double s0 = (*list)[0].bridge_strength, s1 = (*list)[1].bridge_strength;
  const double mean = (s0 + s1) / 2;
  const std::vector<CategoryEdge>& from0 = adjacency[0];
  // Weights: to 1: 0.8 · 0.4 / (2 · mean + 1) ≈ 0.14; to 3: 0.8 · 2.5 = 2.0; to 2: 1.0 (no neighbour).
  ASSERT_EQ(from0[0].target, 1u);
  EXPECT_EQ(from0[0].bridge_count, 2u);
  // The front item is the strongest, because lists are sorted strongest first.
  EXPECT_EQ(from0[0].max_strength, s0);
  EXPECT_DOUBLE_EQ(from0[0].mean_strength, mean);
  EXPECT_DOUBLE_EQ(from0[0].weight, 0.8 * from0[0].distance / (2 * mean + 1));
  ASSERT_EQ(from0[1].target, 2u);
  EXPECT_EQ(from0[1].weight, from0[1].distance);  // not a Voronoi neighbour, no bridges
  EXPECT_EQ(from0[1].bridge_count, 0u);
  EXPECT_EQ(from0[1].max_strength, 0.0);
  EXPECT_EQ(from0[1].mean_strength, 0.0);
  ASSERT_EQ(from0[2].target, 3u);
  EXPECT_EQ(from0[2].weight, 0.8 * from0[2].distance);  // Voronoi neighbour without bridges
  // Without a Voronoi entry of its own, category 1 weighs plain distances: its list is by longitude gap.
  EXPECT_EQ(adjacency[1][0].target, 0u);
  EXPECT_EQ(adjacency[1][0].weight, adjacency[1][0].distance);
  EXPECT_EQ(adjacency[1][1].target, 2u);
  EXPECT_EQ(adjacency[1][2].target, 3u);
}

TEST(CategoryGraph, EqualWeightsStayInCategoryOrder) {
  // Twenty categories share one centroid; category 0 sits apart, so all its edges weigh the same.
  constexpr std::size_t n = 21;
  Embeddings embeddings;
  std::vector<CategorySummary> categories;
  for (std::size_t i = 0; i < n; ++i) {
    embeddings.push_back(axis(i, n));
    // Axis embeddings and axis means give zero cross affinity, so there are no bridges and every
    // weight is the distance alone. Category 0 is 1.0 from every other category; the rest are 0
    // apart.
    categories.push_back(category(axis(i, n), {i}, equator(i == 0 ? 0.0 : 1.0)));
  }
  const auto [adjacency, bridges] =
      detect_bridges(categories, embeddings, quality(n), PipelineConfig{});
  EXPECT_TRUE(bridges.empty());
  ASSERT_EQ(adjacency[0].size(), n - 1);
  // All twenty edges tie, and ties keep target order.
  for (std::size_t k = 0; k < n - 1; ++k) EXPECT_EQ(adjacency[0][k].target, k + 1);
  // From category 5, the nineteen at distance 0 come first in index order, then category 0.
  ASSERT_EQ(adjacency[5].size(), n - 1);
  std::vector<std::size_t> expected;
  for (std::size_t t = 1; t < n; ++t)
    if (t != 5) expected.push_back(t);
  expected.push_back(0);
  std::vector<std::size_t> targets;
  for (const CategoryEdge& e : adjacency[5]) targets.push_back(e.target);
  EXPECT_EQ(targets, expected);
}

TEST(CategoryGraph, SingleCategoryHasNoEdgesNoBridgesAndZeroQuality) {
  const Embeddings embeddings = {{1.0, 0.0}, {0.9, 0.1}};
  std::vector<CategorySummary> categories = {category({0.95, 0.05}, {0, 1})};
  // The stale value shows compute_bridge_quality overwrites rather than accumulates. A category
  // with no edges gets 0.0.
  categories[0].bridge_quality = 7.0;
  const SpatialQuality q = quality(1);
  const auto [adjacency, bridges] = detect_bridges(categories, embeddings, q, PipelineConfig{});
  ASSERT_EQ(adjacency.size(), 1u);
  EXPECT_TRUE(adjacency[0].empty());
  EXPECT_TRUE(bridges.empty());
  bridges::compute_bridge_quality(categories, adjacency, q);
  EXPECT_EQ(categories[0].bridge_quality, 0.0);
}

TEST(CategoryGraph, NoCategoriesGiveAnEmptyGraph) {
  // Empty inputs give empty outputs without a contract failure.
  const auto [adjacency, bridges] = detect_bridges({}, Embeddings{}, quality(0), PipelineConfig{});
  EXPECT_TRUE(adjacency.empty());
  EXPECT_TRUE(bridges.empty());
}

TEST(DetectBridges, BrokenInputsAreContractFailures) {
  const std::vector<CategorySummary> categories = {category(axis(0, 2), {0}), category(axis(1, 2), {1})};
  {
    SCOPED_TRACE("member index beyond the embeddings");
    const Embeddings embeddings = {axis(0, 2)};
    // Category 1's member index 1 lies beyond a one-element embedding list.
    EXPECT_THROW(detect_bridges(categories, embeddings, quality(2), PipelineConfig{}),
                 ContractFailure);
  }
  {
    SCOPED_TRACE("embedding of another length than the mean");
    // Item 1 has length 3 against a mean of length 2. Only the message prefix is matched, so the
    // detail after it is free to change.
    const Embeddings embeddings = {axis(0, 2), axis(1, 3)};
    try {
      detect_bridges(categories, embeddings, quality(2), PipelineConfig{});
      ADD_FAILURE() << "no contract failure";
    } catch (const ContractFailure& failure) {
      EXPECT_EQ(failure.message().rfind("centroid and member share fixed embedding dimensionality", 0), 0u)
          << failure.message();
    }
  }
}

// Large enough that detection runs its source categories side by side: eight categories of
// unequal size whose members lean at random toward the others.
struct RandomCorpus {
  static constexpr std::size_t kDim = 24;
  Embeddings embeddings;
  std::vector<CategorySummary> categories;

  RandomCorpus() {
    // A fixed seed makes every run see the same corpus.
    SplitMix64 rng(7);
    for (std::size_t c = 0; c < 8; ++c) {
      std::vector<std::size_t> members;
      // Category c has 150 + 40c members, from 150 up to 430, so the sources differ in size.
      for (std::size_t k = 0; k < 150 + 40 * c; ++k) {
        std::vector<double> e(kDim);
        for (double& x : e) x = rng.next_f64() - 0.3;
        // The extra 1.5 on the category's own axis keeps members near their mean while the noise
        // pulls them toward others.
        e[c] += 1.5;
        members.push_back(embeddings.size());
        embeddings.push_back(std::move(e));
      }
      // Centroids are spaced 0.3 apart along the equator.
      categories.push_back(category(axis(c, kDim), std::move(members), equator(0.3 * static_cast<double>(c))));
    }
  }
};

// Compares every field except the relation, with exact double equality, since the serial and
// parallel runs must agree to the bit.
bool same_items(const BridgeItem& a, const BridgeItem& b) {
  return a.item_index == b.item_index && a.source_category == b.source_category &&
         a.target_category == b.target_category && a.affinity_to_source == b.affinity_to_source &&
         a.affinity_to_target == b.affinity_to_target && a.bridge_strength == b.bridge_strength &&
         a.classification == b.classification;
}

TEST(DetectBridges, SideBySideSourcesMatchASerialScan) {
  const RandomCorpus corpus;
  SpatialQuality q = quality(8, 0.7, 0.5);
  q.exclusivity = {0.9, 0.1, 0.5, 0.7, 0.2, 1.0, 0.3, 0.6};
  const auto [adjacency, bridges] = detect_bridges(corpus.categories, corpus.embeddings, q, PipelineConfig{});

  // Brute force: which items bridge to which targets, in member order.
  std::size_t expected_total = 0;
  for (std::size_t s = 0; s < 8; ++s) {
    for (std::size_t t = 0; t < 8; ++t) {
      if (t == s) continue;
      std::vector<std::size_t> expected;
      for (std::size_t m : corpus.categories[s].member_indices) {
        const double a_s = cosine(corpus.embeddings[m], corpus.categories[s].mean_embedding);
        const double a_t = cosine(corpus.embeddings[m], corpus.categories[t].mean_embedding);
        // The same rule as the Candidate cases with Q = 0.5. Both lists are sorted by index
        // because detection orders items by strength, not by membership.
        if (a_t > 0.5 * a_s && a_s > 0 && a_t > 0) expected.push_back(m);
      }
      expected_total += expected.size();
      const auto* list = pair_list(bridges, s, t);
      std::vector<std::size_t> got;
      if (list != nullptr) {
        for (const BridgeItem& item : *list) got.push_back(item.item_index);
        std::sort(got.begin(), got.end());
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(got, expected) << s << " -> " << t;
    }
  }
  EXPECT_GT(expected_total, 100u);  // the corpus really has bridges to order

  // One thread gives the same lists and the same graph.
  tbb::task_arena one(1);
  one.execute([&] {
    const auto [serial_adjacency, serial_bridges] =
        detect_bridges(corpus.categories, corpus.embeddings, q, PipelineConfig{});
    ASSERT_EQ(serial_bridges.size(), bridges.size());
    for (const auto& [pair, items] : serial_bridges) {
      // With equal map sizes, at() succeeding for each serial key means both runs found the same
      // pairs.
      const auto& other = bridges.at(pair);
      ASSERT_EQ(items.size(), other.size());
      for (std::size_t k = 0; k < items.size(); ++k) EXPECT_TRUE(same_items(items[k], other[k]));
    }
    for (std::size_t s = 0; s < 8; ++s) {
      ASSERT_EQ(serial_adjacency[s].size(), adjacency[s].size());
      for (std::size_t k = 0; k < adjacency[s].size(); ++k) {
        EXPECT_EQ(serial_adjacency[s][k].target, adjacency[s][k].target);
        EXPECT_EQ(serial_adjacency[s][k].weight, adjacency[s][k].weight);
      }
    }
  });
}

// The category graph written pair by pair: every centroid angle from the lower index to the
// higher, one edge per ordered pair in target order, each list stably sorted by weight.
Adjacency pair_by_pair_graph(const std::vector<CategorySummary>& categories, const BridgeMap& bridges,
                             const SpatialQuality& q) {
  const std::size_t n = categories.size();
  // Each unordered pair's angle is computed once, from the lower index, and mirrored, so d[s][t]
  // and d[t][s] are the same bits.
  std::vector<std::vector<double>> d(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      d[i][j] = d[j][i] = coords::angular_distance(categories[i].centroid, categories[j].centroid);
  Adjacency adjacency(n);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::size_t t = 0; t < n; ++t) {
      if (t == s) continue;
      CategoryEdge edge{.target = t, .distance = d[s][t]};
      // A missing or empty list counts as unbridged: count, max and mean stay at their zero
      // defaults.
      if (const auto found = bridges.find({s, t}); found != bridges.end() && !found->second.empty()) {
        double sum = 0;
        for (const BridgeItem& item : found->second) sum += item.bridge_strength;
        edge.bridge_count = found->second.size();
        // The front holds the maximum because lists are sorted strongest first.
        edge.max_strength = found->second.front().bridge_strength;
        edge.mean_strength = sum / static_cast<double>(found->second.size());
      }
      const double v = voronoi_neighbours(q, s, t) ? 0.8 : 1.0;
      // With no bridges the divisor is 0 · 0 + 1 = 1, so the weight is v times the distance. Two
      // bridges of mean 0.3 would give a divisor of 1.6.
      edge.weight = v * d[s][t] / (static_cast<double>(edge.bridge_count) * edge.mean_strength + 1);
      adjacency[s].push_back(edge);
    }
    // stable_sort keeps edges with equal weights in target order.
    std::stable_sort(adjacency[s].begin(), adjacency[s].end(),
                     [](const CategoryEdge& a, const CategoryEdge& b) { return total_less(a.weight, b.weight); });
  }
  return adjacency;
}

// Bit comparison, unlike ==, tells 0.0 from −0.0 and lets a NaN match only an identical NaN.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_edge(const CategoryEdge& a, const CategoryEdge& b) {
  return a.target == b.target && same_bits(a.distance, b.distance) && a.bridge_count == b.bridge_count &&
         same_bits(a.max_strength, b.max_strength) && same_bits(a.mean_strength, b.mean_strength) &&
         same_bits(a.weight, b.weight);
}

// Categories of two members each around random means; centroids at random, some repeated
// (equal weights), some opposite one another, and random Voronoi neighbours and exclusivities.
struct GraphCorpus {
  const char* name;
  Embeddings embeddings;
  std::vector<CategorySummary> categories;
  SpatialQuality q;
};

GraphCorpus graph_corpus(const char* name, std::size_t n, std::uint64_t seed, bool repeat_centroids) {
  constexpr std::size_t kDim = 12;
  SplitMix64 rng(seed);
  // EVR 0.8 and threshold 0.6 go into the quality; exclusivities and cells are set below.
  GraphCorpus c{name, {}, {}, quality(n, 0.8, 0.6)};
  std::vector<SphericalPoint> centroids;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> mean(kDim);
    for (double& x : mean) x = rng.next_f64() - 0.5;
    std::vector<std::size_t> members;
    for (int k = 0; k < 2; ++k) {
      // Each category's two members are perturbed copies of its mean.
      std::vector<double> e = mean;
      for (double& x : e) x += 0.4 * (rng.next_f64() - 0.5);
      members.push_back(c.embeddings.size());
      c.embeddings.push_back(std::move(e));
    }
    SphericalPoint centroid{1.0, 6.2 * rng.next_f64(), 3.1 * rng.next_f64()};
    // From the fourth category on, a 0 drawn from next_index(3) reuses an earlier centroid. That
    // creates zero distances and so equal weights.
    if (repeat_centroids && i >= 3 && rng.next_index(3) == 0) centroid = centroids[rng.next_index(i)];
    // Categories 5, 22, 39, … take the point opposite centroid 0: longitude shifted by pi modulo
    // 2pi and polar angle reflected to pi − phi.
    if (i % 17 == 5) centroid = {1.0, std::fmod(centroids[0].theta + std::numbers::pi, 2 * std::numbers::pi),
                                 std::numbers::pi - centroids[0].phi};
    centroids.push_back(centroid);
    c.categories.push_back(category(std::move(mean), std::move(members), centroid));
  }
  // Exclusivities for all but the last few categories, which count as 1.
  c.q.exclusivity.resize(n - std::min<std::size_t>(n, 3));
  for (double& x : c.q.exclusivity) x = rng.next_f64();
  for (std::size_t i = 0; i < n; ++i) {
    spatial::VoronoiRegion cell{.neighbors = {}, .index = i};
    for (std::size_t t = 0; t < n; ++t)
      if (t != i && rng.next_index(8) == 0) cell.neighbors.push_back(t);
    c.q.voronoi_cells.push_back(std::move(cell));
  }
  return c;
}

TEST(CategoryGraph, MatchesThePairByPairGraphToTheBit) {
  const GraphCorpus corpora[] = {
      graph_corpus("two categories", 2, 3, false),
      graph_corpus("a few, some on one centroid", 9, 4, true),
      graph_corpus("many, some on one centroid", 260, 5, true),
      graph_corpus("many distinct centroids", 300, 6, false),
  };
  for (const GraphCorpus& c : corpora) {
    SCOPED_TRACE(c.name);
    const auto [adjacency, bridges] = detect_bridges(c.categories, c.embeddings, c.q, PipelineConfig{});
    // The reference graph is built from detect_bridges' own bridge map, so only graph assembly is
    // compared.
    const Adjacency expected = pair_by_pair_graph(c.categories, bridges, c.q);
    ASSERT_EQ(adjacency.size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) {
      ASSERT_EQ(adjacency[s].size(), expected[s].size()) << s;
      for (std::size_t k = 0; k < expected[s].size(); ++k) {
        ASSERT_TRUE(same_edge(adjacency[s][k], expected[s][k])) << "edge " << k << " of " << s;
      }
    }
    // The large corpora must contain bridges so that the bridged weight formula is actually
    // exercised.
    if (c.categories.size() > 100) {
      EXPECT_FALSE(bridges.empty());
    }
  }
}

// Every stored affinity is coords::cosine_similarity's to the bit, and every strength the
// harmonic mean of those, whatever the number of categories (one panel of means or several) and
// the dimension (whole vectors or a remainder); zero members and a zero mean included.
TEST(DetectBridges, AffinitiesAreTheCosinesToTheBit) {
  struct Case {
    std::size_t categories, dim;
  };
  for (const Case c : {Case{3, 5}, Case{8, 24}, Case{37, 13}, Case{70, 40}}) {
    SCOPED_TRACE(testing::Message() << c.categories << " categories in " << c.dim << " dimensions");
    SplitMix64 rng(11 + c.categories);
    Embeddings embeddings;
    std::vector<CategorySummary> categories;
    for (std::size_t k = 0; k < c.categories; ++k) {
      std::vector<double> mean(c.dim);
      for (double& x : mean) x = rng.next_f64() - 0.2;
      // Category 1's mean is all zeros and member 3 of every category is zero. Neither has
      // positive affinity, so neither can bridge.
      if (k == 1) mean.assign(c.dim, 0.0);
      std::vector<std::size_t> members;
      for (std::size_t m = 0; m < 20 + k % 7; ++m) {
        std::vector<double> e(c.dim);
        // Members are scaled by 1e3, so their lengths differ widely from the means'.
        for (double& x : e) x = (rng.next_f64() - 0.3) * 1e3;
        if (m == 3) e.assign(c.dim, 0.0);
        members.push_back(embeddings.size());
        embeddings.push_back(std::move(e));
      }
      categories.push_back(category(std::move(mean), std::move(members)));
    }
    // Q = 0.3 admits more bridges. Exclusivity 1 makes every strength exactly harmonic(a_s, a_t),
    // which allows a bitwise comparison.
    const SpatialQuality q = quality(c.categories, 1.0, 0.3);
    const auto [adjacency, bridges] = detect_bridges(categories, embeddings, q, PipelineConfig{});
    std::size_t seen = 0;
    for (const auto& [pair, items] : bridges) {
      for (const BridgeItem& item : items) {
        const std::vector<double>& e = embeddings[item.item_index];
        const double a_s = cosine(e, categories[pair.first].mean_embedding);
        const double a_t = cosine(e, categories[pair.second].mean_embedding);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(item.affinity_to_source), std::bit_cast<std::uint64_t>(a_s));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(item.affinity_to_target), std::bit_cast<std::uint64_t>(a_t));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(item.bridge_strength), std::bit_cast<std::uint64_t>(harmonic(a_s, a_t)));
        ++seen;
      }
    }
    EXPECT_GT(seen, 0u);
  }
}

// Members and means whose squares overflow are measured at their own scale, and short ones whose
// lengths multiply to more than 2^-52 are taken as they stand: scaling them changes no affinity,
// so the same bridges come out, each affinity still coords::cosine_similarity's to the bit.
TEST(DetectBridges, ScaledMembersAndMeansKeepTheirAffinities) {
  SplitMix64 rng(5);
  const std::size_t dim = 6;
  Embeddings embeddings;
  std::vector<CategorySummary> categories;
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<double> mean(dim);
    for (double& x : mean) x = rng.next_f64() - 0.2;
    std::vector<std::size_t> members;
    for (std::size_t m = 0; m < 12; ++m) {
      std::vector<double> e(dim);
      for (double& x : e) x = rng.next_f64() - 0.3;
      members.push_back(embeddings.size());
      embeddings.push_back(std::move(e));
    }
    categories.push_back(category(std::move(mean), std::move(members)));
  }
  const auto scale = [](std::vector<double>& v, double factor) {
    for (double& x : v) x *= factor;
  };
  Embeddings scaled = embeddings;
  // Members rotate through the factors 1, 1e200 and 1e-8. The 1e200 members overflow a double when
  // squared.
  for (std::size_t i = 0; i < scaled.size(); ++i) scale(scaled[i], i % 3 == 0 ? 1.0 : i % 3 == 1 ? 1e200 : 1e-8);
  std::vector<CategorySummary> scaled_categories = categories;
  // Category 1's mean is scaled up to overflow its squares too, and category 2's is shrunk.
  scale(scaled_categories[1].mean_embedding, 1e200);
  scale(scaled_categories[2].mean_embedding, 1e-6);

  const SpatialQuality q = quality(categories.size(), 1.0, 0.3);
  const BridgeMap expected = detect_bridges(categories, embeddings, q, PipelineConfig{}).second;
  const BridgeMap bridges = detect_bridges(scaled_categories, scaled, q, PipelineConfig{}).second;
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(bridges.size(), expected.size());
  // The lockstep walk needs both maps to yield keys in the same order, which the key assertion
  // checks.
  for (auto it = bridges.begin(), jt = expected.begin(); it != bridges.end(); ++it, ++jt) {
    ASSERT_EQ(it->first, jt->first);
    ASSERT_EQ(it->second.size(), jt->second.size());
    for (std::size_t b = 0; b < it->second.size(); ++b) {
      const BridgeItem& item = it->second[b];
      EXPECT_EQ(item.item_index, jt->second[b].item_index);
      // Scaling by 1e-8 or 1e-6 is inexact in binary, so affinities match the unscaled ones only
      // to 1e-15. They must still equal cosine_similarity on the scaled inputs exactly.
      EXPECT_NEAR(item.affinity_to_source, jt->second[b].affinity_to_source, 1e-15);
      EXPECT_NEAR(item.affinity_to_target, jt->second[b].affinity_to_target, 1e-15);
      const double a_s = cosine(scaled[item.item_index], scaled_categories[it->first.first].mean_embedding);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(item.affinity_to_source), std::bit_cast<std::uint64_t>(a_s));
    }
  }
}

TEST(DetectBridges, TheFailureASerialScanMeetsFirstIsReported) {
  // Category 2's last member lies beyond the embeddings; category 5's first member has another
  // length, so its failure comes early. A serial scan stops at category 2 all the same.
  RandomCorpus corpus;
  // Category 5's first member gains an extra coordinate, breaking the shared-dimension contract.
  corpus.embeddings[corpus.categories[5].member_indices.front()].push_back(1.0);
  const std::size_t beyond = corpus.embeddings.size() + 10;
  // The appended member becomes category 2's last, so category 2 fails only after checking its
  // other members.
  corpus.categories[2].member_indices.push_back(beyond);
  const std::string expected = "bridge member index " + std::to_string(beyond) + " beyond " +
                               std::to_string(corpus.embeddings.size()) + " embeddings";
  // Twenty repetitions give a scheduling-dependent choice of failure many chances to appear.
  for (int run = 0; run < 20; ++run) {
    try {
      detect_bridges(corpus.categories, corpus.embeddings, quality(8), PipelineConfig{});
      ADD_FAILURE() << "no contract failure";
    } catch (const ContractFailure& failure) {
      EXPECT_EQ(failure.message(), expected);
    }
  }
}

// Three categories, exclusivities 0.25, 1.0 and beyond the list for category 2.
Adjacency hand_made_graph() {
  // Edges set only targets and strengths; counts, distances and weights keep their defaults, and
  // both functions are tested with just these fields.
  return {
      {CategoryEdge{.target = 1, .max_strength = 0.6, .mean_strength = 0.4},
       CategoryEdge{.target = 2, .max_strength = 0.0, .mean_strength = 0.0}},
      {CategoryEdge{.target = 2, .max_strength = 0.3, .mean_strength = 0.2},
       CategoryEdge{.target = 0, .max_strength = 0.5, .mean_strength = 0.5}},
      {CategoryEdge{.target = 0, .max_strength = 0.0, .mean_strength = 0.0},
       CategoryEdge{.target = 1, .max_strength = 0.0, .mean_strength = 0.0}},
  };
}

TEST(BridgeQuality, MeanOverAllEdgesOfTerritoryTimesMeanStrength) {
  SpatialQuality q;
  q.exclusivity = {0.25, 1.0};
  std::vector<CategorySummary> categories(3);
  bridges::compute_bridge_quality(categories, hand_made_graph(), q);
  // tf(0, 1) = 0.5, tf(1, 2) = 1, tf(1, 0) = 0.5; the unbridged edge of 0 still counts in the divisor.
  EXPECT_DOUBLE_EQ(categories[0].bridge_quality, (0.5 * 0.4 + 0.0) / 2);
  EXPECT_DOUBLE_EQ(categories[1].bridge_quality, (1.0 * 0.2 + 0.5 * 0.5) / 2);
  EXPECT_EQ(categories[2].bridge_quality, 0.0);
}

TEST(BridgeQuality, EdgeListsMustMatchTheCategories) {
  std::vector<CategorySummary> categories(2);
  // Three edge lists for two categories break the one-list-per-summary contract.
  EXPECT_THROW(bridges::compute_bridge_quality(categories, hand_made_graph(), SpatialQuality{}), ContractFailure);
}

TEST(WeightBridges, TerritoryTimesMaxStrengthWithAZeroDiagonal) {
  SpatialQuality q;
  q.exclusivity = {0.25, 1.0, 0.04};
  q.bridge_weights = {{9.0}};  // stale: replaced whole
  // The matrix is n by n, where n is the exclusivity list's length, three here.
  weight_bridges(q, hand_made_graph());
  const double tf01 = 0.5, tf12 = std::sqrt(0.04);  // 0.2
  // Entry [s][t] is tf(s, t) · max_strength of edge s→t: 0.5 · 0.6 = 0.3, 0.5 · 0.5 = 0.25 and 0.2
  // · 0.3 = 0.06. Edges with max 0 leave a 0.
  const std::vector<std::vector<double>> expected = {
      {0.0, tf01 * 0.6, 0.0},
      {tf01 * 0.5, 0.0, tf12 * 0.3},
      {0.0, 0.0, 0.0},
  };
  EXPECT_EQ(q.bridge_weights, expected);
}

TEST(WeightBridges, SizedByTheExclusivityListAndCheckedAgainstIt) {
  SpatialQuality q;
  // No exclusivities and no edges give an empty matrix.
  weight_bridges(q, {});
  EXPECT_TRUE(q.bridge_weights.empty());

  q.exclusivity = {1.0, 1.0};
  EXPECT_THROW(weight_bridges(q, hand_made_graph()), ContractFailure);  // target 2 of n = 2
  const Adjacency self_edge = {{CategoryEdge{.target = 0, .max_strength = 0.7}}, {}};
  // A self edge never reaches the diagonal, so its 0.7 strength leaves all entries at zero.
  weight_bridges(q, self_edge);
  EXPECT_EQ(q.bridge_weights, (std::vector<std::vector<double>>{{0.0, 0.0}, {0.0, 0.0}}));
}

}  // namespace
}  // namespace zelvorin::pipeline
