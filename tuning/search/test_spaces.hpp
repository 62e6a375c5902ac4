#pragma once
// Search spaces shared by the tests of this folder.

#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include "tuning/search/search_space.hpp"

namespace zelvorin::tuner::testing {

// The default space with only Pca listed and every kind axis empty.
inline SearchSpace pca_only() {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = {ProjectionKind::Pca};
  space.laplacian_k_neighbors.clear();
  space.laplacian_active_threshold.clear();
  space.umap_n_neighbors.clear();
  space.umap_n_epochs.clear();
  space.umap_category_weight.clear();
  space.umap_min_dist.clear();
  return space;
}

// Candidates 0 to 255 on the six common and the two Laplacian axes: a Pca block of 2^48
// positions and a Laplacian block of 2^64, one past the largest index.
inline SearchSpace huge_space(std::initializer_list<ProjectionKind> kinds) {
  SearchSpace space = SearchSpace::defaults();
  space.projection_kinds = kinds;
  auto fill = [](auto& axis) {
    axis.resize(256);
    for (std::size_t i = 0; i < axis.size(); ++i) axis[i] = static_cast<std::remove_cvref_t<decltype(axis[0])>>(i);
  };
  fill(space.num_domain_groups);
  fill(space.low_evr_threshold);
  fill(space.overlap_artifact_territorial);
  fill(space.threshold_base);
  fill(space.threshold_evr_penalty);
  fill(space.min_evr_improvement);
  fill(space.laplacian_k_neighbors);
  fill(space.laplacian_active_threshold);
  return space;
}

}  // namespace zelvorin::tuner::testing
