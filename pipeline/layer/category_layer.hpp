#pragma once
// The records of the category layer: one summary per kept category, the category graph, the
// bridge items, inner spheres, domain groups and the spatial quality of the category caps.
// The layer is built once at the end of a pipeline build (pipeline/layer/layer_build.hpp) and only
// read afterwards; its queries are free functions beside the stages that make what they read.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/point.hpp"
#include "core/vec3.hpp"
#include "embed/kernel_pca.hpp"
#include "embed/pca.hpp"
#include "pipeline/layer/spatial_quality.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "pipeline/setup/config.hpp"

namespace zelvorin::pipeline {

using core::SphericalPoint;

struct CategorySummary {
  std::string name;
  std::vector<std::size_t> member_indices;  // ascending (input order)
  std::vector<double> mean_embedding;
  SphericalPoint centroid;                  // the global projection of `mean_embedding`
  double angular_spread = 0;                // mean angle of the members from the centroid; the cap's half-angle
  double cohesion = 0;                      // 1 / (1 + angular_spread)
  std::size_t member_count = 0;
  double cap_area = 0;
  double exclusivity = 0;
  double voronoi_area = 0;
  double density = 0;                       // members per unit of Voronoi area
  double bridge_quality = 0;
};

// One directed edge of the category graph.
struct CategoryEdge {
  std::size_t target = 0;
  double distance = 0;  // angle between the two centroids
  std::size_t bridge_count = 0;
  double max_strength = 0;
  double mean_strength = 0;
  double weight = 0;    // path cost
};

enum class BridgeClassification { Genuine, OverlapArtifact, Weak };

// One item of a category that leans toward another category.
struct BridgeItem {
  std::size_t item_index = 0;
  std::size_t source_category = 0;
  std::size_t target_category = 0;
  double affinity_to_source = 0;
  double affinity_to_target = 0;
  double bridge_strength = 0;
  BridgeClassification classification = BridgeClassification::Weak;
  std::optional<std::string> relation;  // always empty: the layer infers no relation
};

using InnerProjection = std::variant<embed::PcaProjection, embed::KernelPcaProjection>;

// A private projection of a set of items.
struct InnerSphere {
  InnerProjection projection;
  std::vector<SphericalPoint> positions;    // every member projected with `projection`
  // The unit direction of each position, for the nearest scans. Made by the build; a sphere
  // assembled without them is measured from `positions`, one whose positions change must drop them.
  std::vector<core::Vec3> directions;
  std::vector<std::size_t> member_indices;  // the item of each position
  double inner_evr = 0;
  double global_subset_evr = 0;             // mean certainty of the members under the global projection
  double evr_improvement = 0;               // inner_evr - global_subset_evr
};

struct DomainGroup {
  std::vector<std::size_t> member_categories;
  std::vector<std::string> category_names;
  SphericalPoint centroid;
  double angular_spread = 0;
  double cohesion = 0;
  std::size_t total_items = 0;
};

using BridgeKey = std::pair<std::size_t, std::size_t>;  // (source category, target category)
using BridgeMap = std::map<BridgeKey, std::vector<BridgeItem>>;

// One drill-down hit.
struct DrillDownResult {
  std::size_t item_index = 0;
  double distance = 0;  // angle from the projected query, radians
  bool used_inner_sphere = false;
};

// One category's inner sphere, for statistics.
struct InnerSphereReport {
  std::string category_name;
  std::size_t category_index = 0;
  std::size_t member_count = 0;
  std::string projection_type;  // "LinearPca" or "KernelPca"
  double inner_evr = 0;
  double global_subset_evr = 0;
  double evr_improvement = 0;
};

struct CategoryLayer {
  std::vector<CategorySummary> categories;           // kept categories, in order of first appearance
  std::vector<std::vector<CategoryEdge>> adjacency;  // per category, edges by weight ascending
  BridgeMap bridges;
  std::vector<SphericalPoint> item_positions;
  // Per category, the unit direction of each member's item position in member order, for the
  // drill-down scans. Made by the build; a category without them (in number) is measured from
  // `item_positions`, and a layer whose positions or members change must drop them.
  std::vector<std::vector<core::Vec3>> member_directions;
  std::vector<DomainGroup> domain_groups;
  SpatialQuality spatial_quality;
  std::unordered_map<std::string, std::size_t> name_index;
  std::map<std::size_t, InnerSphere> inner_spheres;        // by category index
  std::map<std::size_t, InnerSphere> group_inner_spheres;  // by domain-group index
};

}  // namespace zelvorin::pipeline
