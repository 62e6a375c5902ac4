#pragma once
// The points of the sphere page, from raw embeddings (fitted here) or from a built pipeline.

#include <expected>
#include <string>
#include <vector>

#include "pipeline/pipeline.hpp"
#include "viz/page.hpp"
#include "viz/viz_data.hpp"

namespace zelvorin::viz {

// Fits a PCA projection (radius from the embedding's length) and places every embedding.
// Point i takes labels[i] when there is one, else an empty label; extra labels are ignored.
// Checks, in order: equal counts, at least 3 embeddings, finite values, the fit.
std::expected<VizData, VizError> build_visualization(const std::vector<std::string>& categories,
                                                     const std::vector<std::vector<double>>& embeddings,
                                                     const std::vector<std::string>& labels);

// A built pipeline's items at their stored Cartesian positions, labelled with their ids.
VizData pipeline_visualization(const pipeline::Pipeline& pipeline);

// The whole page for `data` under `title`.
std::string render_page(const VizData& data, std::string_view title);

}  // namespace zelvorin::viz
