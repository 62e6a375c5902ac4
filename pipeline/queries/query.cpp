/*
 * Answers a pipeline's nearest-item queries from three sources: the nearest domain group's inner
 * sphere, the sector index and a drill through one domain group's categories. The small `query::`
 * predicates hold each routing and filter decision. `nearest` and `hierarchical_nearest` call
 * them, then turn hits into `NearestItem`s through `make_nearest_item`. Each path projects the
 * embedding at most once and passes that projection on to any sector fallback. The similarity
 * queries read the index's hits within a cosine bound and keep only those that pass the result
 * filter.
 */
#include "pipeline/queries/query.hpp"

#include <algorithm>
#include <cmath>

#include "core/coords.hpp"
#include "pipeline/layer/inner_sphere.hpp"
#include "pipeline/queries/concept_path.hpp"
#include "support/contract.hpp"
#include "support/order.hpp"

namespace zelvorin::pipeline::query {

std::optional<NearestGroup> nearest_group(std::span<const DomainGroup> groups, const core::SphericalPoint& projected) {
  if (groups.empty()) return std::nullopt;
  NearestGroup best;
  // One scan keeps the best and runner-up distances, e.g. distances 0.3, 0.1, 0.2 end with group 1
  // at 0.1 and second 0.2. A NaN distance fails both comparisons and is skipped.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const double d = coords::angular_distance(projected, groups[g].centroid);
    // Strict less-than keeps the earlier group on a tie, and the tied distance falls to the else
    // branch and becomes the runner-up.
    if (d < best.distance) {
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

bool clear_nearest(const NearestGroup& nearest, double alpha) {
  // A lone group (second still +inf) always routes. Otherwise e.g. alpha 0.8, d1 0.3, d2 0.5 gives
  // ratio 0.6 and routes. Two zero distances give 0/0 = NaN, which does not route.
  return std::isinf(nearest.second) || alpha > nearest.distance / nearest.second;
}

bool hierarchical_takes_sector_path(double evr, double low_evr_threshold, std::size_t group_count) {
  // Only a non-empty group list reaches the drill, which is what lets `hierarchical_nearest`
  // dereference `nearest_group`'s result.
  return evr >= low_evr_threshold || group_count == 0;
}

// E.g. evr 0.8, certainty 0.25: 0.8 × 0.25 × 0.5 = 0.1. The 0.01 floor only takes over for
// certainty below 1e-4.
double confidence(double evr, double certainty) { return evr * certainty * std::max(std::sqrt(certainty), 0.01); }

bool passes_filter(double certainty, double confidence, double min_certainty, double min_confidence) {
  return certainty >= min_certainty && confidence >= min_confidence;
}

}  // namespace zelvorin::pipeline::query

namespace zelvorin::pipeline {

std::vector<NearestView> similar_views(const Pipeline& pipeline, std::span<const double> embedding,
                                       double min_cosine) {
  const double evr = pipeline.explained_variance_ratio();
  const query::SimilarHits similar = query::similar_hits(pipeline.index(), embedding, min_cosine);
  std::vector<NearestView> out;
  out.reserve(similar.hits.size());
  // Hits are filtered one by one, so the output keeps the index's order and may be shorter than
  // the hit list.
  for (const auto& [item, distance] : similar.hits) {
    const ItemStrength strength = strength_of(*item);
    const double confidence = query::confidence(evr, strength.certainty);
    if (query::passes_filter(strength.certainty, confidence, pipeline.min_certainty(), pipeline.min_confidence())) {
      const std::optional<std::size_t> position = pipeline.item_of_id(item->id);
      // An id that names no position still gets its category through the id lookup.
      const std::string_view category = position ? pipeline.category_of(*position) : pipeline.category_for_id(item->id);
      out.push_back({item->id, category, position, confidence, distance, strength.certainty, strength.intensity});
    }
  }
  return out;
}

std::vector<NearestItem> similar_items(const Pipeline& pipeline, std::span<const double> embedding,
                                       double min_cosine) {
  const double evr = pipeline.explained_variance_ratio();
  // Confidence is recomputed from the same evr and certainty, so it equals the view's value.
  const std::vector<NearestView> views = similar_views(pipeline, embedding, min_cosine);
  std::vector<NearestItem> out;
  out.reserve(views.size());
  for (const NearestView& v : views) {
    out.push_back(make_nearest_item(std::string(v.id), v.category, {v.certainty, v.intensity}, v.distance, evr));
  }
  return out;
}

NearestItem make_nearest_item(std::string id, std::string_view category, const ItemStrength& strength,
                              double distance, double evr) {
  return NearestItem{
      .id = std::move(id),
      .category = std::string(category),
      .confidence = query::confidence(evr, strength.certainty),
      .distance = distance,
      .certainty = strength.certainty,
      .intensity = strength.intensity,
  };
}

NearestItem make_nearest_item(const Pipeline& pipeline, std::size_t item, double distance, double evr) {
  // The index is checked before `ids()` is read, so a bad drill-down index fails the contract
  // instead of reading past the vector.
  require(item < pipeline.ids().size(), "nearest item index beyond the items");
  const std::string& id = pipeline.ids()[item];
  return make_nearest_item(id, pipeline.category_of(item), pipeline.strength_of(id), distance, evr);
}

void keep_passing(const Pipeline& pipeline, NearestItem hit, std::vector<NearestItem>& out) {
  if (query::passes_filter(hit.certainty, hit.confidence, pipeline.min_certainty(), pipeline.min_confidence())) {
    out.push_back(std::move(hit));
  }
}

namespace {

// The sector index's answer around a query already projected.
std::vector<NearestItem> sector_nearest_to(const Pipeline& pipeline, const core::SphericalPoint& projected,
                                           std::size_t k, double evr) {
  if (k == 0) return {};
  // The filter runs after the index returns at most k hits, so fewer than k items can come back.
  const std::vector<index::SectorHit> hits = pipeline.index().sectors().nearest(projected, k);
  std::vector<NearestItem> out;
  out.reserve(hits.size());
  for (const auto& [item, distance] : hits) {
    keep_passing(pipeline,
                 make_nearest_item(item.id, pipeline.category_for_id(item.id), strength_of(item), distance, evr),
                 out);
  }
  return out;
}

}  // namespace

std::vector<NearestItem> sector_nearest(const Pipeline& pipeline, std::span<const double> embedding, std::size_t k,
                                        double evr) {
  // Returning before projecting skips the projection's cost for an empty request.
  if (k == 0) return {};
  return sector_nearest_to(pipeline, pipeline.projection().project(embedding), k, evr);
}

std::vector<NearestItem> nearest(const Pipeline& pipeline, std::span<const double> embedding, std::size_t k) {
  if (k == 0) return {};
  const double evr = pipeline.explained_variance_ratio();
  const double alpha = pipeline.config().routing.group_routing_alpha;
  const CategoryLayer& layer = pipeline.layer();
  // Projected once: a routing that does not settle falls through to the sector index with it.
  std::optional<core::SphericalPoint> projected;
  if (query::tries_routing(evr, alpha)) {
    projected = pipeline.projection().project(embedding);
    const auto group = query::nearest_group(layer.domain_groups, *projected);
    // Routing needs a group, an inner sphere built for that group and a clear margin. Failing any
    // of these drops through to the sector index.
    if (group && layer.group_inner_spheres.contains(group->group) && query::clear_nearest(*group, alpha)) {
      std::vector<NearestItem> routed;
      for (const DrillDownResult& hit : group_sphere_nearest(layer, group->group, embedding, k)) {
        keep_passing(pipeline, make_nearest_item(pipeline, hit.item_index, hit.distance, evr), routed);
      }
      // An empty result, such as one where every hit failed the filter, is not returned and falls
      // back to the sector index instead.
      if (!routed.empty()) {
        // Filtering comes first and the cut to k second, so the routed answer keeps the k best of
        // the passing hits.
        if (routed.size() > k) routed.resize(k);
        return routed;
      }
    }
  }
  // Reuses the projection made for routing. Without routing, `sector_nearest` projects the
  // embedding itself.
  if (projected) return sector_nearest_to(pipeline, *projected, k, evr);
  return sector_nearest(pipeline, embedding, k, evr);
}

std::vector<NearestItem> hierarchical_nearest(const Pipeline& pipeline, std::span<const double> embedding,
                                              std::size_t k) {
  const double evr = pipeline.explained_variance_ratio();
  const CategoryLayer& layer = pipeline.layer();
  if (query::hierarchical_takes_sector_path(evr, pipeline.config().routing.low_evr_threshold,
                                            layer.domain_groups.size())) {
    return sector_nearest(pipeline, embedding, k, evr);
  }
  // One global projection serves the group choice and every category drilled without a sphere.
  const core::SphericalPoint projected = pipeline.projection().project(embedding);
  const auto group = query::nearest_group(layer.domain_groups, projected);
  std::vector<DrillDownResult> drilled;
  // Safe to dereference: the sector path above has already taken the case with no groups.
  for (std::size_t c : layer.domain_groups[group->group].member_categories) {
    require(c < layer.categories.size(), "domain group member beyond the categories");
    for (const DrillDownResult& hit : drill_down(layer, layer.categories[c].name, embedding, projected, k)) {
      require(hit.item_index < pipeline.ids().size(), "nearest item index beyond the items");
      drilled.push_back(hit);
    }
  }
  // Sorted by distance alone, so the hits are made into items only once they are cut to k.
  std::stable_sort(drilled.begin(), drilled.end(), [](const DrillDownResult& a, const DrillDownResult& b) {
    return total_less(a.distance, b.distance);
  });
  if (drilled.size() > k) drilled.resize(k);
  // With k = 0 the list is cut to empty and this returns the sector index's empty answer.
  if (drilled.empty()) return sector_nearest_to(pipeline, projected, k, evr);
  std::vector<NearestItem> hits;
  hits.reserve(drilled.size());
  for (const DrillDownResult& hit : drilled) {
    hits.push_back(make_nearest_item(pipeline, hit.item_index, hit.distance, evr));
  }
  return hits;
}

}  // namespace zelvorin::pipeline
