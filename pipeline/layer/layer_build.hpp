#pragma once
// The build of the category layer: its stages (grouping and summaries, spatial quality,
// bridges, domain groups, inner spheres) run in order over a freshly projected corpus.

#include <span>
#include <string>
#include <vector>

#include "core/point.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "pipeline/setup/config.hpp"

namespace zelvorin::pipeline {

// The whole layer of a freshly projected corpus: labels, embeddings and positions line up
// by item (a contract); `evr` is the global projection's explained variance ratio.
CategoryLayer build_category_layer(std::span<const std::string> labels,
                                   std::span<const std::vector<double>> embeddings,
                                   std::span<const core::SphericalPoint> positions, const AnyProjection& projection,
                                   double evr, const PipelineConfig& config);

}  // namespace zelvorin::pipeline
