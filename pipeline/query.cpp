// The nearest queries of a built pipeline: domain routing into a group's sphere, the sector
// index, and the drill through a weak projection's nearest domain group.

#include "pipeline/query.hpp"

#include <algorithm>
#include <cmath>

#include "core/coords.hpp"

namespace zelvorin::pipeline::query {

std::optional<NearestGroup> nearest_group(std::span<const DomainGroup> groups, const core::SphericalPoint& projected) {
  if (groups.empty()) return std::nullopt;
  NearestGroup best;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const double d = coords::angular_distance(projected, groups[g].centroid);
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
  return std::isinf(nearest.second) || alpha > nearest.distance / nearest.second;
}

bool hierarchical_takes_sector_path(double evr, double low_evr_threshold, std::size_t group_count) {
  return evr >= low_evr_threshold || group_count == 0;
}

double confidence(double evr, double certainty) { return evr * certainty * std::max(std::sqrt(certainty), 0.01); }

bool passes_filter(double certainty, double confidence, double min_certainty, double min_confidence) {
  return certainty >= min_certainty && confidence >= min_confidence;
}

}  // namespace zelvorin::pipeline::query
