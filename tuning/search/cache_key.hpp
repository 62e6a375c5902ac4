#pragma once
// The identity of a projection fit within one tuning run: only the configuration fields the
// fit reads. Trials that agree on them share one fit, however their other settings differ.
//
// Floats are kept as their 64-bit patterns, so keys compare and hash exactly: 0.0 and -0.0 are
// different fits, and a NaN setting still finds its own entry.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "pipeline/setup/any_projection.hpp"
#include "pipeline/setup/config.hpp"

namespace zelvorin::tuner {

struct ProjectionCacheKey {
  pipeline::ProjectionKind kind = pipeline::ProjectionKind::Pca;
  // LaplacianEigenmap: k_neighbors and 0. UmapSphere: n_neighbors and n_epochs. Else 0, 0.
  std::uint64_t counts[2] = {0, 0};
  // LaplacianEigenmap: active_threshold and 0. UmapSphere: category_weight and min_dist.
  // Else 0, 0.
  std::uint64_t float_bits[2] = {0, 0};

  bool operator==(const ProjectionCacheKey&) const = default;

  static ProjectionCacheKey of(const pipeline::PipelineConfig& config);
};

struct ProjectionCacheKeyHash {
  std::size_t operator()(const ProjectionCacheKey& key) const;
};

// Fitted projections of one run, each fitted once per key.
using ProjectionCache = std::unordered_map<ProjectionCacheKey, pipeline::AnyProjection, ProjectionCacheKeyHash>;

}  // namespace zelvorin::tuner
