#include "pipeline/layer/spatial_quality.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <oneapi/tbb/parallel_invoke.h>

#include "core/spatial.hpp"
#include "support/contract.hpp"
#include "support/parallel.hpp"

namespace zelvorin::pipeline {

namespace {

// The passes' cost in sample draws, measured on one core: drawing a direction (a sine and a
// cosine, about 60 ns) costs about as much as thirty tests of a direction against a cap (a dot
// product each), and one pair's overlap area (closed form) about two draws.
constexpr double kTestsPerDraw = 30;
constexpr double kDrawsPerOverlapPair = 2;

// Below this many draws (about a millisecond on one core) the passes run one after another on
// the calling thread. Waking the pool's threads for them, and their idling before they sleep
// again, costs some hundreds of microseconds of processor time, so running side by side pays
// only above this; a tuning run builds thousands of small layers, each well below it.
constexpr double kSideBySideDraws = 16384;

// In floating point, so that no sample count, however large, wraps the estimate.
bool side_by_side(std::size_t caps, const SpatialConfig& samples) {
  const double n = static_cast<double>(caps);
  const double whole_sphere =
      static_cast<double>(samples.voronoi_samples) + static_cast<double>(samples.coverage_samples);
  const double draws = n * static_cast<double>(samples.exclusivity_samples) + whole_sphere +
                       n * whole_sphere / kTestsPerDraw + kDrawsPerOverlapPair * n * n / 2;
  return draws >= kSideBySideDraws;
}

}  // namespace

SpatialQuality SpatialQuality::compute(std::span<const core::SphericalPoint> centroids, std::span<const double> half_angles,
                                       double evr, const PipelineConfig& config) {
  require(centroids.size() == half_angles.size(), "centroids and half_angles must have matching length");
  const std::size_t n = centroids.size();
  const SpatialConfig& samples = config.spatial;

  SpatialQuality q;
  q.cap_areas.reserve(n);
  for (double h : half_angles) q.cap_areas.push_back(spatial::cap_area(h));

  // The three samplings are independent, and so is each cap's exclusivity (every cap draws from
  // its own seed), so above the threshold they run side by side, each into its own fields, and
  // below it one after another; the results are the same. Their only failure is a length
  // mismatch, ruled out above, so no failure depends on which runs first.
  q.exclusivity.assign(n, 0.0);
  std::vector<spatial::CapOverlap> overlaps;
  const auto exclusivity = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      q.exclusivity[i] = spatial::cap_exclusivity(i, centroids, half_angles, samples.exclusivity_samples);
    }
  };
  const auto voronoi = [&] { q.voronoi_cells = spatial::voronoi_cells(centroids, samples.voronoi_samples); };
  const auto coverage = [&] { q.coverage = spatial::cap_coverage(centroids, half_angles, samples.coverage_samples); };
  const auto overlap = [&] { overlaps = spatial::cap_overlaps(centroids, half_angles); };
  if (side_by_side(n, samples)) {
    tbb::parallel_invoke([&] { parallel::for_blocks(n, 1, n * n * samples.exclusivity_samples, exclusivity); },
                         voronoi, coverage, overlap);
  } else {
    exclusivity(0, n);
    voronoi();
    coverage();
    overlap();
  }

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

double territorial_factor(const SpatialQuality& quality, std::size_t s, std::size_t t) {
  const auto exclusivity = [&](std::size_t i) { return i < quality.exclusivity.size() ? quality.exclusivity[i] : 1.0; };
  return std::max(std::sqrt(exclusivity(s) * exclusivity(t)), 0.05);
}

bool voronoi_neighbours(const SpatialQuality& quality, std::size_t s, std::size_t t) {
  if (s >= quality.voronoi_cells.size()) return false;
  return std::ranges::find(quality.voronoi_cells[s].neighbors, t) != quality.voronoi_cells[s].neighbors.end();
}

}  // namespace zelvorin::pipeline
