#pragma once
// Bridges between categories: items that lean toward another category's mean embedding, the
// complete category graph they make cheap to walk, and the two quantities derived from it.

#include <span>
#include <utility>
#include <vector>

#include "pipeline/layer/category_layer.hpp"
#include "pipeline/layer/spatial_quality.hpp"
#include "pipeline/setup/config.hpp"

namespace zelvorin::pipeline {

// The category graph (`adjacency`) and the bridge items of every pair.
std::pair<std::vector<std::vector<CategoryEdge>>, BridgeMap> detect_bridges(
    std::span<const CategorySummary> categories, std::span<const std::vector<double>> embeddings,
    const SpatialQuality& quality, const PipelineConfig& config);

// Fills the quality's `bridge_weights` from the category graph.
void weight_bridges(SpatialQuality& quality, const std::vector<std::vector<CategoryEdge>>& adjacency);

}  // namespace zelvorin::pipeline

namespace zelvorin::pipeline::bridges {

// Each summary's `bridge_quality`: the mean over its edges of tf(s, target) · mean_strength;
// unbridged edges count with a zero term, a category without edges gets 0.0. One edge list per
// summary (a contract).
void compute_bridge_quality(std::vector<CategorySummary>& categories,
                            const std::vector<std::vector<CategoryEdge>>& adjacency, const SpatialQuality& quality);

}  // namespace zelvorin::pipeline::bridges
