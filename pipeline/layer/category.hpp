#pragma once
// The first stages of the category layer's build: the items grouped into categories by label,
// each category's summary under the global projection, and the spatial figures of its cap
// copied in once the spatial quality is known.

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/point.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/setup/any_projection.hpp"

namespace zelvorin::pipeline::category {

struct Grouping {
  // Kept categories in order of first appearance; only `name`, `member_indices` and
  // `member_count` are filled.
  std::vector<CategorySummary> categories;
  std::unordered_map<std::string, std::size_t> name_index;
};

// Labels with fewer than `min_category_size` items are dropped; their items belong to no category.
Grouping group_items(std::span<const std::string> labels, std::size_t min_category_size);

// Fills `mean_embedding`, `centroid`, `angular_spread`, `cohesion` and `member_count` of every
// category. Member indices must lie within `embeddings` and `positions`, and no member's
// embedding may be longer than the first embedding of the input (contracts).
void summarize(std::vector<CategorySummary>& categories, std::span<const std::vector<double>> embeddings,
               std::span<const SphericalPoint> positions, const AnyProjection& projection);

// Each category's cap: its centroid, with its angular spread as half-angle, in category order.
struct Caps {
  std::vector<SphericalPoint> centroids;
  std::vector<double> half_angles;
};
Caps caps_of(std::span<const CategorySummary> categories);

// Copies `cap_area`, `exclusivity`, `voronoi_area` and `density` of category i from entry i of
// `quality`; the cap lists must cover every category (a contract), the Voronoi cells need not.
void copy_spatial_fields(std::vector<CategorySummary>& categories, const SpatialQuality& quality);

}  // namespace zelvorin::pipeline::category
