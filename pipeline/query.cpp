// The nearest queries of a built pipeline: domain routing into a group's sphere, the sector
// index, and the drill through a weak projection's nearest domain group.

#include "pipeline/query.hpp"

#include <algorithm>
#include <cmath>

#include "core/coords.hpp"
#include "pipeline/pipeline.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"

namespace zelvorin::pipeline::query {

// One pass keeps the best distance and the runner-up. A strict < sends an equal later distance to
// the else branch, so the earlier group wins and the tie becomes the runner-up: distances 0.5,
// 0.3, 0.3 end with group 1, distance 0.3, second 0.3. A NaN distance fails both tests and is
// passed over.
std::optional<NearestGroup> nearest_group(std::span<const DomainGroup> groups, const core::SphericalPoint& projected) {
  if (groups.empty()) return std::nullopt;
  NearestGroup best;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const double d = coords::angular_distance(projected, groups[g].centroid);
    if (d < best.distance) {
      // The old best is demoted before it is overwritten; otherwise a nearer group found later
      // would lose the runner-up it displaced.
      best.second = best.distance;
      best.distance = d;
      best.group = g;
    } else if (d < best.second) {
      best.second = d;
    }
  }
  return best;
}

bool tries_routing(double evr, double alpha) { return evr < kRoutingEvrCeiling && alpha > 0; }

// isinf(second) is tested first, so a lone group routes and inf / inf never reaches the ratio.
// Example: d1 = 0.4 and d2 = 1.0 give 0.4, which routes under alpha 0.8; d1 = d2 = 0 gives NaN and
// fails.
bool clear_nearest(const NearestGroup& nearest, double alpha) {
  return std::isinf(nearest.second) || alpha > nearest.distance / nearest.second;
}

bool hierarchical_takes_sector_path(double evr, double low_evr_threshold, std::size_t group_count) {
  return evr >= low_evr_threshold || group_count == 0;
}

// With evr 0.5 and certainty 0.25: 0.5 x 0.25 x sqrt(0.25) = 0.0625. With certainty 1e-6 the root
// 0.001 is raised to 0.01, giving 1e-8 at evr 1.
double confidence(double evr, double certainty) { return evr * certainty * std::max(std::sqrt(certainty), 0.01); }

bool passes_filter(double certainty, double confidence, double min_certainty, double min_confidence) {
  return certainty >= min_certainty && confidence >= min_confidence;
}

}  // namespace zelvorin::pipeline::query

namespace zelvorin::pipeline {

NearestItem Pipeline::make_nearest_item(std::size_t item, double distance, double evr) const {
  require(item < ids_.size(), "nearest item index beyond the items");
  const std::string& id = ids_[item];
  const ItemStrength strength = strength_of(id);
  return NearestItem{
      .id = id,
      .category = std::string(category_of(item)),
      .confidence = query::confidence(evr, strength.certainty),
      .distance = distance,
      .certainty = strength.certainty,
      .intensity = strength.intensity,
  };
}

// Projects with the index's own projection rather than projection_. It takes the k nearest before
// filtering, so fewer than k items can come back; dropped hits are not replaced. k = 0 returns
// before any projection.
std::vector<NearestItem> Pipeline::sector_nearest(std::span<const double> embedding, std::size_t k,
                                                  double evr) const {
  if (k == 0) return {};
  const core::SphericalPoint projected = index_.projection().project(embedding);
  const std::vector<index::SectorHit> hits = index_.sectors().nearest(projected, k);
  std::vector<NearestItem> out;
  out.reserve(hits.size());
  for (const auto& [item, distance] : hits) {
    const ItemStrength strength = strength_of(item.id);
    NearestItem hit{
        .id = item.id,
        .category = std::string(category_for_id(item.id)),
        .confidence = query::confidence(evr, strength.certainty),
        .distance = distance,
        .certainty = strength.certainty,
        .intensity = strength.intensity,
    };
    if (query::passes_filter(hit.certainty, hit.confidence, min_certainty_, min_confidence_)) {
      out.push_back(std::move(hit));
    }
  }
  return out;
}

// Tries the nearest group's inner sphere first. It falls back to the sector index when routing is
// not tried, no group exists, the group has no sphere, the winner is not clear, or every sphere
// hit is filtered out.
std::vector<NearestItem> Pipeline::nearest(std::span<const double> embedding, std::size_t k) const {
  if (k == 0) return {};
  const double evr = explained_variance_ratio();
  const double alpha = config_.routing.group_routing_alpha;
  if (query::tries_routing(evr, alpha)) {
    const auto group = query::nearest_group(layer_.domain_groups, projection_.project(embedding));
    if (group && layer_.group_inner_spheres.contains(group->group) && query::clear_nearest(*group, alpha)) {
      std::vector<NearestItem> routed;
      for (const DrillDownResult& hit : layer_.group_sphere_nearest(group->group, embedding, k)) {
        NearestItem item = make_nearest_item(hit.item_index, hit.distance, evr);
        if (query::passes_filter(item.certainty, item.confidence, min_certainty_, min_confidence_)) {
          routed.push_back(std::move(item));
        }
      }
      // Truncation follows filtering, so dropped hits do not shorten a result the sphere could
      // still fill to k.
      if (!routed.empty()) {
        if (routed.size() > k) routed.resize(k);
        return routed;
      }
    }
  }
  return sector_nearest(embedding, k, evr);
}

// Hits on the drill path are kept without passes_filter; only the sector fallback filters.
std::vector<NearestItem> Pipeline::hierarchical_nearest(std::span<const double> embedding, std::size_t k) const {
  const double evr = explained_variance_ratio();
  if (query::hierarchical_takes_sector_path(evr, config_.routing.low_evr_threshold, layer_.domain_groups.size())) {
    return sector_nearest(embedding, k, evr);
  }
  // One global projection serves the group choice and every category drilled without a sphere.
  const core::SphericalPoint projected = projection_.project(embedding);
  // group has a value here, because the sector path above took every case with no groups.
  const auto group = query::nearest_group(layer_.domain_groups, projected);
  std::vector<DrillDownResult> drilled;
  // Each member category is drilled for up to k hits, so the pool can hold k times the member
  // count before the cut.
  for (std::size_t c : layer_.domain_groups[group->group].member_categories) {
    require(c < layer_.categories.size(), "domain group member beyond the categories");
    for (const DrillDownResult& hit : layer_.drill_down(layer_.categories[c].name, embedding, projected, k)) {
      require(hit.item_index < ids_.size(), "nearest item index beyond the items");
      drilled.push_back(hit);
    }
  }
  // Sorted by distance alone, so the hits are made into items only once they are cut to k.
  std::stable_sort(drilled.begin(), drilled.end(), [](const DrillDownResult& a, const DrillDownResult& b) {
    return total_less(a.distance, b.distance);
  });
  // The stable sort keeps equal distances in category order, so a tie at the k-th place goes to
  // the earlier member category.
  if (drilled.size() > k) drilled.resize(k);
  // An empty drill, including the one k = 0 produces, falls back to the sector index, which
  // returns nothing for k = 0.
  if (drilled.empty()) return sector_nearest(embedding, k, evr);
  std::vector<NearestItem> hits;
  hits.reserve(drilled.size());
  for (const DrillDownResult& hit : drilled) hits.push_back(make_nearest_item(hit.item_index, hit.distance, evr));
  return hits;
}

}  // namespace zelvorin::pipeline
