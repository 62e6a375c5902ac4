#pragma once
// Bridges between categories: items that lean toward another category's mean embedding, the
// complete category graph they make cheap to walk, and the two quantities derived from it.
// `CategoryLayer::detect_bridges` and `SpatialQuality::weight_bridges` are declared on their
// records in category_layer.hpp and defined in bridges.cpp.

#include <vector>

#include "pipeline/category_layer.hpp"

namespace zelvorin::pipeline::bridges {

// Each summary's `bridge_quality`: the mean over its edges of tf(s, target) · mean_strength;
// unbridged edges count with a zero term, a category without edges gets 0.0. One edge list per
// summary (a contract).
void compute_bridge_quality(std::vector<CategorySummary>& categories,
                            const std::vector<std::vector<CategoryEdge>>& adjacency, const SpatialQuality& quality);

}  // namespace zelvorin::pipeline::bridges
