/*
 * Builds the category layer for one projected corpus by running its stages in a fixed order on a
 * single CategoryLayer. The stages are: group labels into categories and summarize them, compute
 * spatial quality from their caps, detect and weight bridges, form domain groups and fit inner
 * spheres, then store item positions and per-category member directions. Each stage reads fields
 * that earlier stages wrote, so the order cannot change. For example, the spatial pass needs the
 * summaries' caps, and the bridge weighting needs the adjacency that bridge detection produces.
 */
#include "pipeline/layer/layer_build.hpp"

#include "core/coords.hpp"
#include "pipeline/layer/bridges.hpp"
#include "pipeline/layer/category.hpp"
#include "pipeline/layer/domain_groups.hpp"
#include "pipeline/layer/inner_sphere.hpp"
#include "pipeline/layer/spatial_quality.hpp"
#include "support/contract.hpp"
#include "support/log.hpp"

namespace zelvorin::pipeline {

namespace {

// The domain groups read only the categories and their spatial quality, not the spheres, so the
// spheres of the categories and of the groups are fitted in one parallel batch. The log events
// still come out as a build one step after another gives them: the categories' fits, the
// grouping, the groups' fits.
void group_and_fit_inner_spheres(CategoryLayer& layer, std::span<const std::vector<double>> embeddings,
                                 const AnyProjection& projection, const PipelineConfig& config) {
  const InnerSphereConfig& inner = config.inner_sphere;
  std::vector<std::size_t> owners;  // the category, then the group, of each item set
  std::vector<std::span<const std::size_t>> item_sets;
  for (std::size_t i = 0; i < layer.categories.size(); ++i) {
    const CategorySummary& c = layer.categories[i];
    // Categories below the inner-sphere size gate get no item set and never get a sphere. Their
    // index is not pushed to owners, so owners and item_sets stay aligned.
    if (c.member_count < inner.min_size) continue;
    owners.push_back(i);
    // The span views the category's own member_indices vector in place rather than a copy.
    item_sets.emplace_back(c.member_indices);
  }
  // Entries before this boundary are category sets and entries after it are group sets. owners,
  // fits.events and fits.spheres all follow the same layout.
  const std::size_t category_sets = item_sets.size();

  std::vector<log::Event> grouping_events;
  {
    // Holds the grouping's log events instead of emitting them, so they can be replayed between
    // the categories' fits and the groups' fits.
    log::Deferred held;
    layer.domain_groups = domain_groups::build_domain_groups(layer, config.routing.num_domain_groups);
    grouping_events = held.take();
  }

  std::vector<std::vector<std::size_t>> group_items;
  // With fewer than two domain groups, no group sphere is tried at all.
  if (layer.domain_groups.size() >= 2) {
    for (std::size_t g = 0; g < layer.domain_groups.size(); ++g) {
      std::vector<std::size_t> items;
      // Concatenates members in the group's member_categories order. For example, categories {2,
      // 0} with members [7, 8] and [1, 3] give [7, 8, 1, 3].
      for (std::size_t c : layer.domain_groups[g].member_categories) {
        const std::vector<std::size_t>& members = layer.categories.at(c).member_indices;
        items.insert(items.end(), members.begin(), members.end());
      }
      // The gate applies to the combined set. Three 8-item categories give 24 items, which can
      // pass even when no single category does.
      if (items.size() < inner.min_size) continue;
      owners.push_back(g);
      group_items.push_back(std::move(items));
    }
  }
  // Each vector converts to a span that views group_items. group_items must therefore stay alive
  // and unchanged until the fits below have finished.
  item_sets.insert(item_sets.end(), group_items.begin(), group_items.end());

  category::InnerSphereFits fits = category::build_inner_spheres(item_sets, embeddings, projection, inner);
  for (std::size_t k = 0; k < item_sets.size(); ++k) {
    // Reached once, at the first group set, so the grouping events land after every category fit's
    // events and before any group fit's events.
    if (k == category_sets) log::emit_all(std::move(grouping_events));
    log::emit_all(std::move(fits.events[k]));
    // A set whose fit produced no sphere still has its events emitted above.
    if (!fits.spheres[k]) continue;
    // The position of k relative to category_sets decides the target map. owners[k] is then a
    // category index or a group index accordingly.
    auto& spheres = k < category_sets ? layer.inner_spheres : layer.group_inner_spheres;
    spheres.emplace(owners[k], std::move(*fits.spheres[k]));
  }
  // When no group set exists, the loop never reaches k == category_sets, so the grouping events
  // are emitted here. Exactly one of the two emits runs.
  if (category_sets == item_sets.size()) log::emit_all(std::move(grouping_events));
}

}  // namespace

CategoryLayer build_category_layer(std::span<const std::string> labels, std::span<const std::vector<double>> embeddings,
                                   std::span<const SphericalPoint> positions, const AnyProjection& projection,
                                   double evr, const PipelineConfig& config) {
  // Both lengths are checked against labels before any grouping. A mismatch throws a
  // ContractFailure before any category is formed.
  require(labels.size() == embeddings.size(), "labels and embeddings must have matching length");
  require(labels.size() == positions.size(), "labels and positions must have matching length");

  CategoryLayer layer;
  // Categories with fewer than min_category_size members are dropped. A large minimum can leave
  // the layer with no categories.
  category::Grouping grouping = category::group_items(labels, config.min_category_size);
  layer.categories = std::move(grouping.categories);
  layer.name_index = std::move(grouping.name_index);
  category::summarize(layer.categories, embeddings, positions, projection);

  const category::Caps caps = category::caps_of(layer.categories);
  layer.spatial_quality = SpatialQuality::compute(caps.centroids, caps.half_angles, evr, config);
  // Copies per-category values such as cap_area back from the spatial quality onto each summary.
  category::copy_spatial_fields(layer.categories, layer.spatial_quality);

  auto [adjacency, bridge_map] = detect_bridges(layer.categories, embeddings, layer.spatial_quality, config);
  layer.adjacency = std::move(adjacency);
  layer.bridges = std::move(bridge_map);
  bridges::compute_bridge_quality(layer.categories, layer.adjacency, layer.spatial_quality);
  // Fills spatial_quality.bridge_weights, which SpatialQuality::compute leaves all zero, from the
  // adjacency found above.
  weight_bridges(layer.spatial_quality, layer.adjacency);

  group_and_fit_inner_spheres(layer, embeddings, projection, config);

  // Every input position is kept, even when every category was dropped.
  layer.item_positions.assign(positions.begin(), positions.end());
  layer.member_directions.reserve(layer.categories.size());
  for (const CategorySummary& c : layer.categories) {
    // member_directions is parallel to categories. Entry i holds one unit direction per member of
    // category i, in member_indices order.
    std::vector<core::Vec3>& directions = layer.member_directions.emplace_back();
    directions.reserve(c.member_indices.size());
    for (std::size_t m : c.member_indices) directions.emplace_back(coords::unit_direction(positions[m]));
  }
  return layer;
}

}  // namespace zelvorin::pipeline
