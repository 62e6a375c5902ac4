/*
 * Builds the category layer in a fixed order: categories and their summaries, the spatial quality
 * of their caps, the category graph with its bridges, one inner sphere per large enough category,
 * the domain groups, and one inner sphere per group. Each stage reads fields that earlier stages
 * left on the layer, so the calls cannot be reordered. territorial_factor is a small helper over
 * the exclusivity list.
 */
#include "pipeline/category_layer.hpp"

#include <algorithm>
#include <cmath>

#include "pipeline/bridges.hpp"
#include "pipeline/category.hpp"
#include "pipeline/domain_groups.hpp"
#include "pipeline/inner_sphere.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline {

// Geometric mean of the two exclusivities, with an index past the list counting as 1.0, floored at
// 0.05. For example, 0.01 and 0.04 give sqrt(0.0004) = 0.02, which the floor lifts to 0.05.
double territorial_factor(const SpatialQuality& quality, std::size_t s, std::size_t t) {
  const auto exclusivity = [&](std::size_t i) { return i < quality.exclusivity.size() ? quality.exclusivity[i] : 1.0; };
  return std::max(std::sqrt(exclusivity(s) * exclusivity(t)), 0.05);
}

CategoryLayer CategoryLayer::build(std::span<const std::string> labels, std::span<const std::vector<double>> embeddings,
                                   std::span<const SphericalPoint> positions, const AnyProjection& projection,
                                   double evr, const PipelineConfig& config) {
  require(labels.size() == embeddings.size(), "labels and embeddings must have matching length");
  require(labels.size() == positions.size(), "labels and positions must have matching length");

  CategoryLayer layer;
  // The summaries read embeddings and positions by member index, which is why the three lengths
  // must match before grouping.
  category::Grouping grouping = category::group_items(labels, config.min_category_size);
  layer.categories = std::move(grouping.categories);
  layer.name_index = std::move(grouping.name_index);
  category::summarize(layer.categories, embeddings, positions, projection);

  // The caps: each category's centroid with its spread as half-angle.
  std::vector<SphericalPoint> centroids;
  std::vector<double> half_angles;
  for (const CategorySummary& c : layer.categories) {
    centroids.push_back(c.centroid);
    half_angles.push_back(c.angular_spread);
  }
  // Spatial quality has to exist before bridge detection, which reads it; copy_spatial_fields then
  // writes its per-category values back into the summaries.
  layer.spatial_quality = SpatialQuality::compute(centroids, half_angles, evr, config);
  category::copy_spatial_fields(layer.categories, layer.spatial_quality);

  auto [adjacency, bridge_map] = detect_bridges(layer.categories, embeddings, layer.spatial_quality, config);
  layer.adjacency = std::move(adjacency);
  layer.bridges = std::move(bridge_map);
  // Bridge quality and the bridge weights both read the adjacency that was just moved into the
  // layer, so they must follow that move.
  bridges::compute_bridge_quality(layer.categories, layer.adjacency, layer.spatial_quality);
  SpatialQuality::weight_bridges(layer.spatial_quality, layer.adjacency);

  const InnerSphereConfig& inner = config.inner_sphere;
  for (std::size_t i = 0; i < layer.categories.size(); ++i) {
    const CategorySummary& c = layer.categories[i];
    // A category below inner.min_size gets no sphere. build_inner_sphere may also return an empty
    // optional, and the category then keeps none.
    if (c.member_count < inner.min_size) continue;
    if (auto sphere = category::build_inner_sphere(c.member_indices, embeddings, projection, inner)) {
      layer.inner_spheres.emplace(i, std::move(*sphere));
    }
  }

  // Grouped on the layer as it stands: no groups and no group spheres yet.
  layer.domain_groups = domain_groups::build_domain_groups(layer, config.routing.num_domain_groups);

  // Group spheres are built only when there are two or more groups, since a single group holds
  // every kept category.
  if (layer.domain_groups.size() >= 2) {
    for (std::size_t g = 0; g < layer.domain_groups.size(); ++g) {
      std::vector<std::size_t> items;
      for (std::size_t c : layer.domain_groups[g].member_categories) {
        // at() checks each category index a group lists. Items are concatenated group member by
        // group member, not sorted.
        const std::vector<std::size_t>& members = layer.categories.at(c).member_indices;
        items.insert(items.end(), members.begin(), members.end());
      }
      if (items.size() < inner.min_size) continue;
      if (auto sphere = category::build_inner_sphere(items, embeddings, projection, inner)) {
        layer.group_inner_spheres.emplace(g, std::move(*sphere));
      }
    }
  }

  // Positions are copied last, after every stage that reads them through the span.
  layer.item_positions.assign(positions.begin(), positions.end());
  return layer;
}

}  // namespace zelvorin::pipeline
