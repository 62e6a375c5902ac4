#pragma once
// The nearest queries of a built pipeline: domain routing into a group's sphere, the sector
// index, and the drill through a weak projection's nearest domain group. Their decisions sit
// apart in `query::` so that their boundaries can be checked without a build: where a query is
// routed and which hits a result filter keeps.

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/point.hpp"
#include "pipeline/layer/category_layer.hpp"
#include "pipeline/pipeline.hpp"

namespace zelvorin::pipeline::query {

// Domain routing is tried only below this explained variance ratio: a projection this good
// ranks items well enough on its own.
inline constexpr double kRoutingEvrCeiling = 0.9;

// The domain group nearest a projected query: its index, its distance and the distance of the
// runner-up (+inf with a single group).
struct NearestGroup {
  std::size_t group = 0;
  double distance = std::numeric_limits<double>::infinity();
  double second = std::numeric_limits<double>::infinity();
};

// The group whose centroid is nearest `projected`, the earlier group on ties; none without groups.
std::optional<NearestGroup> nearest_group(std::span<const DomainGroup> groups, const core::SphericalPoint& projected);

// Whether `nearest` tries domain routing at all: a weak projection and a positive alpha (NaN
// in either does not route).
bool tries_routing(double evr, double alpha);

// Whether the query goes into the nearest group's sphere: its centroid is clearly nearer than
// the runner-up's, alpha > d1 / d2 (a lone group always is). A ratio equal to alpha stays out.
bool clear_nearest(const NearestGroup& nearest, double alpha);

// Whether `hierarchical_nearest` answers from the sector index: the ratio is at least the
// threshold, or there are no groups to drill into. A NaN ratio or threshold drills.
bool hierarchical_takes_sector_path(double evr, double low_evr_threshold, std::size_t group_count);

// EVR x certainty x max(sqrt(certainty), 0.01).
double confidence(double evr, double certainty);

// The result filter: certainty and confidence at least their minimums; NaN fails.
bool passes_filter(double certainty, double confidence, double min_certainty, double min_confidence);

}  // namespace zelvorin::pipeline::query

namespace zelvorin::pipeline {

// One hit of a nearest-style query.
struct NearestItem {
  std::string id;
  std::string category;
  double confidence = 0;  // evr * certainty * max(sqrt(certainty), 0.01)
  double distance = 0;    // radians
  double certainty = 0;
  double intensity = 0;
};

// A NearestItem whose strings are the pipeline's own, valid while the pipeline is: for callers
// that copy each hit once into a home of their own, or keep one copy per item.
struct NearestView {
  std::string_view id;
  std::string_view category;
  std::optional<std::size_t> item;  // the position the id names (Pipeline::item_of_id)
  double confidence = 0;
  double distance = 0;
  double certainty = 0;
  double intensity = 0;
};

// The items within acos(min_cosine) of the projected query that pass the result filter, in the
// index's order (shell by shell); distances are the index's own, as its projection is the
// pipeline's.
std::vector<NearestView> similar_views(const Pipeline& pipeline, std::span<const double> embedding,
                                       double min_cosine);
// The same hits as owned copies.
std::vector<NearestItem> similar_items(const Pipeline& pipeline, std::span<const double> embedding,
                                       double min_cosine);

// Nearest items to an embedding, through domain routing or the sector index.
std::vector<NearestItem> nearest(const Pipeline& pipeline, std::span<const double> embedding, std::size_t k);
// The sector index's answer, filtered by the result thresholds.
std::vector<NearestItem> sector_nearest(const Pipeline& pipeline, std::span<const double> embedding, std::size_t k,
                                        double evr);
// Drills into the nearest domain group's categories when the projection is weak.
std::vector<NearestItem> hierarchical_nearest(const Pipeline& pipeline, std::span<const double> embedding,
                                              std::size_t k);
// A hit as every nearest-style query reports it: the item's certainty and intensity, and the
// confidence the projection's explained variance ratio gives that certainty.
NearestItem make_nearest_item(std::string id, std::string_view category, const ItemStrength& strength,
                              double distance, double evr);
// The hit of the item at this position; past the items is a contract failure.
NearestItem make_nearest_item(const Pipeline& pipeline, std::size_t item, double distance, double evr);
// Appends the hit when it passes the pipeline's result filter.
void keep_passing(const Pipeline& pipeline, NearestItem hit, std::vector<NearestItem>& out);

}  // namespace zelvorin::pipeline
