/*
 * Checks that a projection cache key built from a configuration keeps exactly the settings the
 * chosen kind's fit reads, so configurations that differ elsewhere share one cached fit. Floating
 * settings are compared by bit pattern, so 0.0 and -0.0 give different keys while a NaN key still
 * matches itself. Two further tests count distinct hashes over a small sweep and distinct keys
 * over the whole default grid.
 */
#include "tuning/search/cache_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <unordered_set>

#include "tuning/search/grid.hpp"

namespace zelvorin::tuner {
namespace {

using K = pipeline::ProjectionKind;
using pipeline::PipelineConfig;

// Each case sets the kind on the shared base, then keys the base and an edited copy; between cases
// `base` changes only in its kind, so every edit otherwise starts from defaults.
TEST(ProjectionCacheKey, HoldsOnlyTheFieldsTheFitReads) {
  PipelineConfig base{};
  auto with = [&](auto edit) {
    PipelineConfig c = base;
    edit(c);
    return ProjectionCacheKey::of(c);
  };
  struct Case {
    const char* name;
    K kind;
    std::function<void(PipelineConfig&)> edit;
    bool same_key;
  };
  const Case cases[] = {
      // Settings a fit never reads share a key.
      {"pca ignores laplacian", K::Pca, [](auto& c) { c.laplacian.k_neighbors = 3; }, true},
      {"kernel pca ignores umap", K::KernelPca, [](auto& c) { c.umap.min_dist = 0.9; }, true},
      {"pca ignores common axes", K::Pca, [](auto& c) { c.routing.num_domain_groups = 9; }, true},
      {"laplacian ignores umap", K::LaplacianEigenmap, [](auto& c) { c.umap.n_neighbors = 3; }, true},
      {"umap ignores its seed", K::UmapSphere, [](auto& c) { c.umap.seed = 1; }, true},
      {"umap ignores warm start", K::UmapSphere, [](auto& c) { c.umap.warm_start_anchor = 1; }, true},
      // Settings it reads do not.
      {"laplacian k", K::LaplacianEigenmap, [](auto& c) { c.laplacian.k_neighbors = 3; }, false},
      {"laplacian threshold", K::LaplacianEigenmap, [](auto& c) { c.laplacian.active_threshold = 0.2; }, false},
      {"umap neighbours", K::UmapSphere, [](auto& c) { c.umap.n_neighbors = 3; }, false},
      {"umap epochs", K::UmapSphere, [](auto& c) { c.umap.n_epochs = 3; }, false},
      {"umap weight", K::UmapSphere, [](auto& c) { c.umap.category_weight = 0.2; }, false},
      {"umap min dist", K::UmapSphere, [](auto& c) { c.umap.min_dist = 0.2; }, false},
      {"pca vs kernel pca", K::Pca, [](auto& c) { c.projection_kind = K::KernelPca; }, false},
  };
  for (const auto& c : cases) {
    base.projection_kind = c.kind;
    const auto plain = ProjectionCacheKey::of(base);
    const auto edited = with(c.edit);
    EXPECT_EQ(plain == edited, c.same_key) << c.name;
    // Only equal keys must hash alike; unequal keys may still collide, so their hashes are not
    // compared.
    if (c.same_key) {
      EXPECT_EQ(ProjectionCacheKeyHash{}(plain), ProjectionCacheKeyHash{}(edited)) << c.name;
    }
  }
}

TEST(ProjectionCacheKey, FloatsCompareByBitPattern) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PipelineConfig a{};
  a.projection_kind = K::UmapSphere;
  a.umap.min_dist = 0.0;
  PipelineConfig b = a;
  // As doubles -0.0 == 0.0, yet the keys differ, which only a bitwise comparison gives.
  b.umap.min_dist = -0.0;
  EXPECT_NE(ProjectionCacheKey::of(a), ProjectionCacheKey::of(b));

  // A NaN setting finds its own entry again.
  a.umap.category_weight = nan;
  const std::vector<std::vector<double>> rows = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  const std::vector<std::string> categories = {"a", "a", "b", "b"};
  // Any fitted projection serves as the stored value, since only keys are looked up; b was copied
  // before the NaN was set, so it differs from a in two fields.
  auto fitted = pipeline::AnyProjection::fit(rows, categories, PipelineConfig{});
  ASSERT_TRUE(fitted);
  ProjectionCache cache;
  cache.emplace(ProjectionCacheKey::of(a), *fitted);
  EXPECT_TRUE(cache.contains(ProjectionCacheKey::of(a)));
  EXPECT_FALSE(cache.contains(ProjectionCacheKey::of(b)));
}

TEST(ProjectionCacheKey, HashesSpreadOverTheDefaultGridKeys) {
  std::unordered_set<std::size_t> hashes;
  for (K kind : pipeline::kProjectionKinds) {
    for (std::size_t k : {10u, 15u, 25u}) {
      // Both zeros are listed, so the count also needs -0.0 to hash apart from 0.0: three k values
      // times five thresholds give 15 keys for each kind that reads them.
      for (double t : {0.03, 0.05, 0.1, 0.0, -0.0}) {
        PipelineConfig c{};
        c.projection_kind = kind;
        c.laplacian = {k, t};
        c.umap.n_neighbors = k;
        c.umap.min_dist = t;
        hashes.insert(ProjectionCacheKeyHash{}(ProjectionCacheKey::of(c)));
      }
    }
  }
  // Pca and KernelPca have one key each; the other kinds fifteen.
  EXPECT_EQ(hashes.size(), 2u + 15u + 15u);
}

TEST(ProjectionCacheKey, DefaultGridNeedsOnePcaAndNineLaplacianFits) {
  const SearchSpace space = SearchSpace::defaults();
  std::unordered_set<ProjectionCacheKey, ProjectionCacheKeyHash> keys;
  const std::uint64_t size = grid_size(space).value();
  // Every index below the grid size names a position, so the optional is filled; the key ignores
  // the 729 common-axis combinations, leaving one Pca key and three k values times three
  // thresholds for Laplacian.
  for (std::uint64_t index = 0; index < size; ++index) keys.insert(ProjectionCacheKey::of(*config_at(space, index, {})));
  EXPECT_EQ(keys.size(), 10u);
}

}  // namespace
}  // namespace zelvorin::tuner
