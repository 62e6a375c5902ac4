#pragma once
// The decisions of the nearest queries, apart from the pipeline so that their boundaries can be
// checked without a build: where a query is routed and which hits a result filter keeps.

#include <cstddef>
#include <limits>
#include <optional>
#include <span>

#include "core/point.hpp"
#include "pipeline/category_layer.hpp"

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
