#include <cmath>
#include <vector>

#include <oneapi/tbb/parallel_invoke.h>

#include "core/constants.hpp"
#include "core/spatial.hpp"
#include "embed/linalg/parallel.hpp"
#include "pipeline/category_layer.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline {

SpatialQuality SpatialQuality::compute(std::span<const SphericalPoint> centroids, std::span<const double> half_angles,
                                       double evr, const PipelineConfig& config) {
  require(centroids.size() == half_angles.size(), "centroids and half_angles must have matching length");
  const std::size_t n = centroids.size();
  const SpatialConfig& samples = config.spatial;

  SpatialQuality q;
  q.cap_areas.reserve(n);
  for (double h : half_angles) q.cap_areas.push_back(core::kTwoPi * (1.0 - std::cos(h)));

  // The three samplings are independent, and so is each cap's exclusivity (every cap draws from
  // its own seed), so they run side by side, each into its own fields. Their only failure is a
  // length mismatch, ruled out above, so no failure depends on which runs first.
  q.exclusivity.assign(n, 0.0);
  std::vector<spatial::CapOverlap> overlaps;
  tbb::parallel_invoke(
      [&] {
        embed::linalg::for_blocks(n, 1, n * n * samples.exclusivity_samples, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            q.exclusivity[i] = spatial::cap_exclusivity(i, centroids, half_angles, samples.exclusivity_samples);
          }
        });
      },
      [&] { q.voronoi_cells = spatial::voronoi_cells(centroids, samples.voronoi_samples); },
      [&] { q.coverage = spatial::cap_coverage(centroids, half_angles, samples.coverage_samples); },
      [&] { overlaps = spatial::cap_overlaps(centroids, half_angles); });

  // The overlap pass keeps exactly the pairs i < j sharing more than 1e-15 sr; the map is keyed
  // by the pair, so the order the pass lists them in does not matter.
  for (const spatial::CapOverlap& o : overlaps) q.cap_overlaps.emplace(std::pair{o.i, o.j}, o.area);

  q.bridge_weights.assign(n, std::vector<double>(n, 0.0));

  q.evr = evr;
  const double unexplained = 1.0 - evr;
  q.bridge_threshold =
      config.bridges.threshold_base + config.bridges.threshold_evr_penalty * (unexplained * unexplained);
  return q;
}

}  // namespace zelvorin::pipeline
