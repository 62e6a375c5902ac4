/*
 * Tests the grid's position numbering against written-out rows: the default space's corners and
 * chosen indices, blocks following the kind list with repeats, an empty axis failing only when the
 * walk reaches its block, and a grid too large for a 64-bit index reporting no size while its
 * reachable positions still decode. `Governed` gathers the fields the default axes set, so one
 * comparison checks a whole row and a failure prints it.
 */
#include "tuning/search/grid.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/contract.hpp"
#include "tuning/search/test_spaces.hpp"

namespace zelvorin::tuner {
namespace {

using K = ProjectionKind;

// The governed fields of a configuration, to compare against a written-out row.
struct Governed {
  ProjectionKind kind;
  std::size_t groups;
  double low_evr, overlap, threshold_base, evr_penalty, min_evr;
  std::size_t k_neighbors;
  double active_threshold;
  // Defaulted equality compares every field, the doubles exactly, which suits values copied from
  // candidate lists.
  bool operator==(const Governed&) const = default;
};

Governed governed(const PipelineConfig& c) {
  return {c.projection_kind,          c.routing.num_domain_groups,
          c.routing.low_evr_threshold, c.bridges.overlap_artifact_territorial,
          c.bridges.threshold_base,    c.bridges.threshold_evr_penalty,
          c.inner_sphere.min_evr_improvement, c.laplacian.k_neighbors,
          c.laplacian.active_threshold};
}

// Printed so that a failed comparison shows the kind name and the row's fields in declaration
// order.
std::ostream& operator<<(std::ostream& out, const Governed& g) {
  return out << pipeline::variant_name(g.kind) << " " << g.groups << " " << g.low_evr << " " << g.overlap << " "
             << g.threshold_base << " " << g.evr_penalty << " " << g.min_evr << " " << g.k_neighbors << " "
             << g.active_threshold;
}

TEST(Grid, DefaultSpaceCornersAndWorkedPositions) {
  const SearchSpace space = SearchSpace::defaults();
  // The six common axes have three candidates each, 3^6 = 729, and the kinds here are Pca with no
  // own axes and Laplacian with 3 × 3: 729 + 729 · 9 = 7290.
  EXPECT_EQ(grid_size(space), 7290u);
  // A base whose Laplacian fields differ from every candidate shows which fields a Pca
  // position leaves alone.
  PipelineConfig base{};
  base.laplacian = {99, 9.0};
  base.umap.n_neighbors = 77;
  struct Case {
    std::uint64_t index;
    Governed expected;
  };
  // With radix 3 on every common axis, index 1 moves groups, 3 moves low_evr, 9 overlap and 243 =
  // 3^5 the sixth axis, min_evr; 728 is the last Pca position, and in the Laplacian block 1458 =
  // 729 + 729 moves k_neighbors while 729 + 3 · 729 moves the threshold.
  const Case cases[] = {
      {0, {K::Pca, 3, 0.25, 0.2, 0.4, 0.2, 0.05, 99, 9.0}},
      {1, {K::Pca, 5, 0.25, 0.2, 0.4, 0.2, 0.05, 99, 9.0}},
      {3, {K::Pca, 3, 0.35, 0.2, 0.4, 0.2, 0.05, 99, 9.0}},
      {9, {K::Pca, 3, 0.25, 0.3, 0.4, 0.2, 0.05, 99, 9.0}},
      {243, {K::Pca, 3, 0.25, 0.2, 0.4, 0.2, 0.1, 99, 9.0}},
      {728, {K::Pca, 7, 0.45, 0.4, 0.6, 0.6, 0.15, 99, 9.0}},
      {729, {K::LaplacianEigenmap, 3, 0.25, 0.2, 0.4, 0.2, 0.05, 10, 0.03}},
      {1458, {K::LaplacianEigenmap, 3, 0.25, 0.2, 0.4, 0.2, 0.05, 15, 0.03}},
      {729 + 3 * 729, {K::LaplacianEigenmap, 3, 0.25, 0.2, 0.4, 0.2, 0.05, 10, 0.05}},
      {7289, {K::LaplacianEigenmap, 7, 0.45, 0.4, 0.6, 0.6, 0.15, 25, 0.1}},
  };
  for (const auto& c : cases) {
    const auto config = config_at(space, c.index, base);
    ASSERT_TRUE(config) << c.index;
    EXPECT_EQ(governed(*config), c.expected) << c.index;
    // Fields that no axis of the position's block sets keep the base values.
    EXPECT_EQ(config->umap, base.umap) << c.index;
    EXPECT_EQ(config->spatial, base.spatial) << c.index;
    EXPECT_EQ(config->routing.group_routing_alpha, base.routing.group_routing_alpha) << c.index;
  }
  EXPECT_FALSE(config_at(space, 7290, base));
  // Indices past the end, the largest one included, give none rather than wrapping into a block.
  EXPECT_FALSE(config_at(space, std::numeric_limits<std::uint64_t>::max(), base));
}

TEST(Grid, BlocksFollowTheKindListIncludingRepeats) {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = {K::UmapSphere, K::Pca, K::Pca, K::KernelPca};
  space.umap_n_neighbors = {10, 20};
  space.umap_min_dist = {0.5};
  // UMAP block: 729 · 2 · 2 · 3 · 1, then three blocks of 729.
  const std::uint64_t umap = 729 * 12;
  EXPECT_EQ(grid_size(space), umap + 3 * 729);
  const PipelineConfig base{};

  // The last UMAP axis varies slowest; a single-candidate axis always yields its value.
  auto last_umap = config_at(space, umap - 1, base);
  ASSERT_TRUE(last_umap);
  EXPECT_EQ(last_umap->projection_kind, K::UmapSphere);
  EXPECT_EQ(last_umap->umap.n_neighbors, 20u);
  EXPECT_EQ(last_umap->umap.n_epochs, 250u);
  EXPECT_EQ(last_umap->umap.category_weight, 3.0);
  EXPECT_EQ(last_umap->umap.min_dist, 0.5);
  EXPECT_EQ(last_umap->laplacian, base.laplacian);
  // Offset 729 into the UMAP block has every common digit 0 and a 1 in the first own digit,
  // showing n_neighbors is the fastest UMAP axis.
  auto second_neighbours = config_at(space, 729, base);
  ASSERT_TRUE(second_neighbours);
  EXPECT_EQ(second_neighbours->umap.n_neighbors, 20u);
  EXPECT_EQ(second_neighbours->umap.n_epochs, 150u);

  // The two Pca blocks produce the same configurations; KernelPca takes the same positions.
  for (std::uint64_t r : {0u, 1u, 400u, 728u}) {
    auto first = config_at(space, umap + r, base);
    auto second = config_at(space, umap + 729 + r, base);
    auto kernel = config_at(space, umap + 2 * 729 + r, base);
    ASSERT_TRUE(first && second && kernel);
    EXPECT_EQ(first->projection_kind, K::Pca);
    EXPECT_EQ(*first, *second);
    // Restoring the kind shows the KernelPca block differs from the Pca block only in the kind
    // field.
    kernel->projection_kind = K::Pca;
    EXPECT_EQ(*kernel, *first);
  }
  EXPECT_FALSE(config_at(space, umap + 3 * 729, base));
  EXPECT_EQ(grid_size(testing::pca_only()), 729u);
}

TEST(Grid, ABlockWithAnEmptyAxisIsAContractFailure) {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = {K::Pca, K::UmapSphere};
  space.umap_min_dist.clear();
  // The empty axis makes the UMAP block's product 0, so the size counts the Pca block alone.
  EXPECT_EQ(grid_size(space), 729u);
  // Blocks are checked as the walk reaches them: the Pca block alone serves its positions.
  EXPECT_TRUE(config_at(space, 0, PipelineConfig{}));
  try {
    // Index 729 passes the Pca block, leaving offset 0 for UMAP, whose validation then fails.
    config_at(space, 729, PipelineConfig{});
    FAIL() << "expected a contract failure";
  } catch (const ContractFailure& failure) {
    EXPECT_EQ(failure.message(), "axis `umap_min_dist` is empty");
  }
}

TEST(Grid, SizeBeyondTheIndexRangeIsNoneNotWrapped) {
  const SearchSpace space = testing::huge_space({K::Pca, K::LaplacianEigenmap});
  // Wrapped arithmetic would report 2^48 (the Laplacian block wrapping to 0).
  EXPECT_EQ(grid_size(space), std::nullopt);
  SearchSpace pca = space;
  pca.projection_kinds = {K::Pca};
  // Each common axis here holds 256 candidates, so six give 2^48; the Laplacian block's two extra
  // axes would make 2^64.
  EXPECT_EQ(grid_size(pca), std::uint64_t{1} << 48);

  // Positions that an index can name are still the right ones.
  const std::uint64_t pca_block = std::uint64_t{1} << 48;
  auto first_laplacian = config_at(space, pca_block, PipelineConfig{});
  ASSERT_TRUE(first_laplacian);
  EXPECT_EQ(first_laplacian->projection_kind, K::LaplacianEigenmap);
  // As the assertions read, each candidate in this space equals its digit, so digit 0 gives
  // k_neighbors 0.
  EXPECT_EQ(first_laplacian->laplacian.k_neighbors, 0u);
  // The Laplacian block has no 64-bit size, so it owns every index past the Pca block, up to the
  // maximum.
  auto last = config_at(space, std::numeric_limits<std::uint64_t>::max(), PipelineConfig{});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->projection_kind, K::LaplacianEigenmap);
  EXPECT_EQ(last->routing.num_domain_groups, 255u);
  // The offset into the block is 2^64 − 1 − 2^48: every digit 255 but the seventh
  // (k_neighbors), which is 254.
  EXPECT_EQ(last->laplacian.k_neighbors, 254u);
  EXPECT_EQ(last->laplacian.active_threshold, 255.0);
  EXPECT_EQ(last->inner_sphere.min_evr_improvement, 255.0);
}

}  // namespace
}  // namespace zelvorin::tuner
