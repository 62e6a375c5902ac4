#pragma once
// The records of the category layer: one summary per kept category, the category graph, the
// bridge items, inner spheres, domain groups and the spatial quality of the category caps.
// The layer is built once at the end of a pipeline build and only read afterwards.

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
#include "core/spatial.hpp"
#include "core/vec3.hpp"
#include "embed/kernel_pca.hpp"
#include "embed/pca.hpp"
#include "pipeline/any_projection.hpp"
#include "pipeline/config.hpp"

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

struct CategoryPath;  // pipeline/category_path.hpp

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

// The spatial analysis of the category caps.
struct SpatialQuality {
  std::vector<double> cap_areas;
  std::vector<double> exclusivity;
  std::vector<spatial::VoronoiRegion> voronoi_cells;
  std::vector<std::vector<double>> bridge_weights;  // n × n
  std::map<std::pair<std::size_t, std::size_t>, double> cap_overlaps;  // (i, j), i < j, area > 1e-15
  double evr = 0;
  spatial::CoverageReport coverage;
  double bridge_threshold = 0;

  // From the category caps (centroids and half-angles of equal length, a contract), the global
  // projection's EVR and the configuration; `bridge_weights` all zero.
  static SpatialQuality compute(std::span<const SphericalPoint> centroids, std::span<const double> half_angles,
                                double evr, const PipelineConfig& config);

  // Fills `bridge_weights` from the category graph.
  static void weight_bridges(SpatialQuality& quality, const std::vector<std::vector<CategoryEdge>>& adjacency);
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

  // The whole layer of a freshly projected corpus: labels, embeddings and positions line up
  // by item (a contract); `evr` is the global projection's explained variance ratio.
  static CategoryLayer build(std::span<const std::string> labels, std::span<const std::vector<double>> embeddings,
                             std::span<const SphericalPoint> positions, const AnyProjection& projection, double evr,
                             const PipelineConfig& config);

  // The category graph (`adjacency`) and the bridge items of every pair.
  static std::pair<std::vector<std::vector<CategoryEdge>>, BridgeMap> detect_bridges(
      std::span<const CategorySummary> categories, std::span<const std::vector<double>> embeddings,
      const SpatialQuality& quality, const PipelineConfig& config);

  // The k members of category `name` nearest the query, inside its inner sphere when it has one.
  std::vector<DrillDownResult> drill_down(std::string_view name, std::span<const double> query,
                                          const AnyProjection& projection, std::size_t k) const;
  // The same with the query's global projection already made (`projected` = projection.project(query)),
  // for a caller that drills into several categories with one query.
  std::vector<DrillDownResult> drill_down(std::string_view name, std::span<const double> query,
                                          const SphericalPoint& projected, std::size_t k) const;
  // The k members of domain group `group`'s sphere nearest the query.
  std::vector<DrillDownResult> group_sphere_nearest(std::size_t group, std::span<const double> query,
                                                    std::size_t k) const;
  std::vector<InnerSphereReport> inner_sphere_reports() const;

  // The cheapest chain of categories from `source` to `target` (pipeline/category_path.hpp);
  // none when either name is unknown or the target cannot be reached.
  std::optional<CategoryPath> category_concept_path(std::string_view source, std::string_view target) const;
  // Up to k categories nearest category `name` along its edges, cheapest first; the summaries live
  // in this layer. An unknown name gives none.
  std::vector<const CategorySummary*> category_neighbors(std::string_view name, std::size_t k) const;
};

// max(sqrt(x_s * x_t), 0.05), x being a category's exclusivity (1.0 beyond the list).
double territorial_factor(const SpatialQuality& quality, std::size_t s, std::size_t t);

// Whether category t is among category s's Voronoi neighbours (false for s beyond the cells).
bool voronoi_neighbours(const SpatialQuality& quality, std::size_t s, std::size_t t);

}  // namespace zelvorin::pipeline
