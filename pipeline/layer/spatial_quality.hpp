#pragma once
// The spatial analysis of the category caps: their areas, exclusivity, Voronoi cells, pairwise
// overlaps and coverage, and the bridge weights the category graph adds later.

#include <cstddef>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "core/point.hpp"
#include "core/spatial.hpp"
#include "pipeline/setup/config.hpp"

namespace zelvorin::pipeline {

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
  // `bridge_weights` is filled by `weight_bridges` (pipeline/layer/bridges.hpp) once the graph is known.
  static SpatialQuality compute(std::span<const core::SphericalPoint> centroids, std::span<const double> half_angles,
                                double evr, const PipelineConfig& config);
};

// max(sqrt(x_s * x_t), 0.05), x being a category's exclusivity (1.0 beyond the list).
double territorial_factor(const SpatialQuality& quality, std::size_t s, std::size_t t);

// Whether category t is among category s's Voronoi neighbours (false for s beyond the cells).
bool voronoi_neighbours(const SpatialQuality& quality, std::size_t s, std::size_t t);

}  // namespace zelvorin::pipeline
