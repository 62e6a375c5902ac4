/*
 * Tests build_category_layer on synthetic clustered corpora. Covered are: the length contracts,
 * which parts a default build fills, one-item categories, zero embeddings, every category dropped,
 * how the domain-group count and size gates decide which spheres exist, that batched sphere fits
 * equal each set's own fit with the grouping logged once, determinism, and every projection kind.
 * The build helper fits a global projection, projects every embedding and passes the projection's
 * explained variance ratio into the layer build.
 */
#include "pipeline/layer/layer_build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/layer/domain_groups.hpp"
#include "pipeline/layer/inner_sphere.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"
#include "support/log_capture.hpp"

namespace zelvorin::pipeline {
namespace {

using testing::Corpus;

// The shared clustered corpus, in 16 dimensions.
Corpus clustered(std::size_t categories, std::size_t per_category, std::uint64_t seed = 5) {
  // Fixes the dimension at 16; the seed defaults to 5 so that the corpora repeat.
  return testing::clustered(categories, per_category, 16, seed);
}

// Small sample counts keep the Monte-Carlo stages quick.
PipelineConfig quick_config() {
  PipelineConfig config;
  // These counts feed the coverage, exclusivity and Voronoi sampling inside
  // SpatialQuality::compute.
  config.spatial.coverage_samples = 2000;
  config.spatial.exclusivity_samples = 2000;
  config.spatial.voronoi_samples = 2000;
  return config;
}

CategoryLayer build(const Corpus& corpus, const PipelineConfig& config) {
  auto projection = AnyProjection::fit(corpus.embeddings, corpus.labels, config);
  // gtest's ASSERT macros only work in functions returning void, so the fit is checked with
  // EXPECT_TRUE here.
  EXPECT_TRUE(projection.has_value());
  std::vector<SphericalPoint> positions;
  for (const auto& e : corpus.embeddings) positions.push_back(projection->project(e));
  return build_category_layer(corpus.labels, corpus.embeddings, positions, *projection,
                              projection->explained_variance_ratio(), config);
}

TEST(CategoryLayerBuild, ListsOfUnequalLengthFailBeforeAnyCategoryIsFormed) {
  const Corpus corpus = clustered(2, 4);
  const PipelineConfig config = quick_config();
  auto projection = AnyProjection::fit(corpus.embeddings, corpus.labels, config);
  ASSERT_TRUE(projection.has_value());
  // Every position is the same point, because the contract must fail before any position is read.
  const std::vector<SphericalPoint> positions(corpus.labels.size(), SphericalPoint{1, 0, 0});
  // Drops the last element, so the short lists have one entry fewer than the embeddings.
  const std::vector<std::string> short_labels(corpus.labels.begin(), corpus.labels.end() - 1);
  const std::vector<SphericalPoint> short_positions(positions.begin(), positions.end() - 1);
  struct Case {
    std::span<const std::string> labels;
    std::span<const SphericalPoint> positions;
    const char* message;
  };
  // The first case fails the labels-versus-embeddings check. The second keeps the full labels so
  // that it reaches the positions check. Comparing messages shows which contract fired.
  for (const Case& c : {Case{short_labels, positions, "labels and embeddings must have matching length"},
                        Case{corpus.labels, short_positions, "labels and positions must have matching length"}}) {
    try {
      (void)build_category_layer(c.labels, corpus.embeddings, c.positions, *projection, 0.5, config);
      // Reached only when the build returns instead of throwing.
      ADD_FAILURE() << "no contract failure for " << c.message;
    } catch (const ContractFailure& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(CategoryLayerBuild, DefaultBuildFillsEveryPart) {
  const Corpus corpus = clustered(6, 30);
  const CategoryLayer layer = build(corpus, quick_config());
  ASSERT_EQ(layer.categories.size(), 6u);
  // The test expects category c3 at index 3 in name_index.
  EXPECT_EQ(layer.name_index.at("c3"), 3u);
  EXPECT_EQ(layer.item_positions.size(), corpus.embeddings.size());
  EXPECT_EQ(layer.adjacency.size(), 6u);
  // Each category has an edge to each of the five others, so the graph is complete for this
  // corpus.
  for (const auto& edges : layer.adjacency) EXPECT_EQ(edges.size(), 5u);  // every other category
  EXPECT_EQ(layer.spatial_quality.cap_areas.size(), 6u);
  EXPECT_EQ(layer.spatial_quality.bridge_weights.size(), 6u);
  EXPECT_EQ(layer.domain_groups.size(), 5u);  // the default count, merged from six
  for (const CategorySummary& c : layer.categories) {
    EXPECT_EQ(c.member_count, 30u);
    // The summary's cap_area must equal the spatial quality's entry for the same category, looked
    // up by name.
    EXPECT_EQ(c.cap_area, layer.spatial_quality.cap_areas[layer.name_index.at(c.name)]);
  }
  // Categories of 30 pass the size gate: any sphere built covers its category's members.
  for (const auto& [index, sphere] : layer.inner_spheres) {
    // The sphere's members are the category's members in the same order.
    EXPECT_EQ(sphere.member_indices, layer.categories[index].member_indices);
  }
}

TEST(CategoryLayerBuild, DistinctLabelsGiveOneMemberCategoriesWithoutSpheres) {
  Corpus corpus = clustered(1, 12);
  // A unique label per item makes each item its own category of one.
  for (std::size_t i = 0; i < corpus.labels.size(); ++i) corpus.labels[i] = "item" + std::to_string(i);
  const CategoryLayer layer = build(corpus, quick_config());
  ASSERT_EQ(layer.categories.size(), 12u);
  for (const CategorySummary& c : layer.categories) {
    EXPECT_EQ(c.member_count, 1u);
    // One member gives zero angular spread and a zero-area cap.
    EXPECT_EQ(c.angular_spread, 0.0);
    EXPECT_EQ(c.cap_area, 0.0);
  }
  // One-member categories fail the inner-sphere size gate.
  EXPECT_TRUE(layer.inner_spheres.empty());
  EXPECT_TRUE(layer.spatial_quality.cap_overlaps.empty());  // zero-area caps overlap nothing
  EXPECT_EQ(layer.domain_groups.size(), 5u);                // formed by Voronoi adjacency alone
}

TEST(CategoryLayerBuild, OneDomainGroupGetsNoGroupSphere) {
  PipelineConfig config = quick_config();
  // A single domain group leaves fewer than two, so the builder skips group spheres.
  config.routing.num_domain_groups = 1;
  // An EVR improvement threshold of -1 lets every tried sphere be built.
  config.inner_sphere.min_evr_improvement = -1.0;  // any sphere that is tried is built
  const CategoryLayer layer = build(clustered(3, 30), config);
  ASSERT_EQ(layer.domain_groups.size(), 1u);
  EXPECT_TRUE(layer.group_inner_spheres.empty());
  // All three 30-item categories pass the size gate.
  EXPECT_EQ(layer.inner_spheres.size(), 3u);
}

TEST(CategoryLayerBuild, GroupSpheresCoverTheirCategoriesInMemberOrder) {
  PipelineConfig config = quick_config();
  config.routing.num_domain_groups = 2;
  config.inner_sphere.min_evr_improvement = -1.0;
  // Three 8-item categories per group pass the group's size gate though none passes alone.
  const CategoryLayer layer = build(clustered(6, 8), config);
  // No 8-item category passes the size gate on its own.
  EXPECT_TRUE(layer.inner_spheres.empty());
  ASSERT_EQ(layer.domain_groups.size(), 2u);
  for (const auto& [g, sphere] : layer.group_inner_spheres) {
    std::vector<std::size_t> expected;
    for (std::size_t c : layer.domain_groups[g].member_categories) {
      const auto& members = layer.categories[c].member_indices;
      expected.insert(expected.end(), members.begin(), members.end());
    }
    // The group sphere's items are its categories' members concatenated in member_categories
    // order, as the builder forms them.
    EXPECT_EQ(sphere.member_indices, expected);
  }
  // Without this check, an empty map would make the loop above pass vacuously.
  EXPECT_FALSE(layer.group_inner_spheres.empty());
}

// Fits the item set alone with build_inner_sphere and compares the batched result field by field
// with exact equality. For the projection, only index() is compared.
void expect_sphere_of(const InnerSphere& got, std::span<const std::size_t> items, const Corpus& corpus,
                      const AnyProjection& global, const InnerSphereConfig& config) {
  const auto want = category::build_inner_sphere(items, corpus.embeddings, global, config);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(got.member_indices, want->member_indices);
  EXPECT_EQ(got.inner_evr, want->inner_evr);
  EXPECT_EQ(got.global_subset_evr, want->global_subset_evr);
  EXPECT_EQ(got.projection.index(), want->projection.index());
  ASSERT_EQ(got.positions.size(), want->positions.size());
  for (std::size_t i = 0; i < got.positions.size(); ++i) EXPECT_EQ(got.positions[i], want->positions[i]);
}

TEST(CategoryLayerBuild, SpheresFittedTogetherEqualEachSetsOwnFitAndTheGroupingLogsOnce) {
  PipelineConfig config = quick_config();
  config.routing.num_domain_groups = 9;  // more than the categories: the grouping logs the clamp
  config.inner_sphere.min_evr_improvement = -1.0;
  const Corpus corpus = clustered(4, 90);  // large enough for the kernel candidates
  const auto global = AnyProjection::fit(corpus.embeddings, corpus.labels, config);
  ASSERT_TRUE(global.has_value());

  std::size_t grouping_events = 0;
  CategoryLayer layer;
  {
    log::CapturedLog captured;
    layer = build(corpus, config);
    // Counts events whose target is the domain groups' log target; each bool adds 0 or 1.
    for (const log::Event& e : captured.events) grouping_events += e.target == domain_groups::kLogTarget;
  }
  // The held grouping events are replayed exactly once, whether or not any group set was fitted.
  EXPECT_EQ(grouping_events, 1u);

  // All four 90-item categories pass the gate and get spheres.
  ASSERT_EQ(layer.inner_spheres.size(), 4u);
  for (const auto& [c, sphere] : layer.inner_spheres) {
    SCOPED_TRACE(c);
    expect_sphere_of(sphere, layer.categories[c].member_indices, corpus, *global, config.inner_sphere);
  }
  // Every domain group got a group sphere.
  ASSERT_EQ(layer.group_inner_spheres.size(), layer.domain_groups.size());
  for (const auto& [g, sphere] : layer.group_inner_spheres) {
    SCOPED_TRACE(g);
    std::vector<std::size_t> items;
    for (std::size_t c : layer.domain_groups[g].member_categories) {
      const auto& members = layer.categories[c].member_indices;
      items.insert(items.end(), members.begin(), members.end());
    }
    expect_sphere_of(sphere, items, corpus, *global, config.inner_sphere);
  }
}

TEST(CategoryLayerBuild, TwoBuildsGiveTheSameLayer) {
  const Corpus corpus = clustered(5, 25, 9);
  const PipelineConfig config = quick_config();
  // Two builds from the same corpus and configuration.
  const CategoryLayer a = build(corpus, config);
  const CategoryLayer b = build(corpus, config);
  ASSERT_EQ(a.categories.size(), b.categories.size());
  for (std::size_t i = 0; i < a.categories.size(); ++i) {
    // Exact equality, so the sampling and parallel passes must give the same bits on every run.
    EXPECT_EQ(a.categories[i].centroid, b.categories[i].centroid);
    EXPECT_EQ(a.categories[i].exclusivity, b.categories[i].exclusivity);
    EXPECT_EQ(a.categories[i].bridge_quality, b.categories[i].bridge_quality);
  }
  EXPECT_EQ(a.spatial_quality.bridge_weights, b.spatial_quality.bridge_weights);
  // Bridges are compared only by their number of keys.
  EXPECT_EQ(a.bridges.size(), b.bridges.size());
  ASSERT_EQ(a.domain_groups.size(), b.domain_groups.size());
  for (std::size_t g = 0; g < a.domain_groups.size(); ++g) {
    EXPECT_EQ(a.domain_groups[g].member_categories, b.domain_groups[g].member_categories);
  }
}

TEST(CategoryLayerBuild, AZeroEmbeddingReachesNoComparisonAsNaN) {
  Corpus corpus = clustered(3, 20);
  corpus.embeddings[4].assign(16, 0.0);  // no direction: its cosines are undefined
  corpus.embeddings[7].assign(16, 0.0);
  const CategoryLayer layer = build(corpus, quick_config());
  ASSERT_EQ(layer.categories.size(), 3u);
  for (const auto& [key, items] : layer.bridges) {
    // Items 4 and 7 have zero embeddings and must never be chosen as bridge items.
    for (const BridgeItem& b : items) EXPECT_TRUE(b.item_index != 4 && b.item_index != 7) << b.item_index;
  }
  for (const auto& edges : layer.adjacency) {
    // No adjacency weight may become NaN from those items' undefined cosines.
    for (const CategoryEdge& e : edges) EXPECT_FALSE(std::isnan(e.weight));
  }
}

TEST(CategoryLayerBuild, EveryCategoryDroppedLeavesAnEmptyLayer) {
  PipelineConfig config = quick_config();
  // 1000 exceeds every 10-item category, so all categories are dropped.
  config.min_category_size = 1000;
  const Corpus corpus = clustered(3, 10);
  const CategoryLayer layer = build(corpus, config);
  EXPECT_TRUE(layer.categories.empty());
  EXPECT_TRUE(layer.name_index.empty());
  EXPECT_TRUE(layer.adjacency.empty());
  EXPECT_TRUE(layer.bridges.empty());
  EXPECT_TRUE(layer.domain_groups.empty());
  EXPECT_TRUE(layer.inner_spheres.empty());
  EXPECT_TRUE(layer.spatial_quality.cap_areas.empty());
  EXPECT_TRUE(layer.spatial_quality.bridge_weights.empty());
  // Positions are still kept for every item.
  EXPECT_EQ(layer.item_positions.size(), corpus.embeddings.size());
}

TEST(CategoryLayerBuild, BuildsOnEveryProjectionKind) {
  const Corpus corpus = clustered(4, 20);
  for (ProjectionKind kind : kProjectionKinds) {
    PipelineConfig config = quick_config();
    config.projection_kind = kind;
    // Few UMAP epochs keep the UMAP kind quick.
    config.umap.n_epochs = 20;
    const CategoryLayer layer = build(corpus, config);
    // The kind is cast to int so gtest can print it.
    EXPECT_EQ(layer.categories.size(), 4u) << static_cast<int>(kind);
    EXPECT_EQ(layer.item_positions.size(), corpus.embeddings.size());
  }
}

}  // namespace
}  // namespace zelvorin::pipeline
