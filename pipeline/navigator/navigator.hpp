#pragma once
// The navigator: a report on how a built pipeline's categories lie on the sphere, from their
// caps (centroid and angular spread): what lies opposite each centroid, how much of the sphere
// the caps cover, each category's Voronoi cell, the caps' overlaps and exclusivity, the
// excesses of centroid triangles and the lunes between bridged pairs. Every Monte-Carlo pass
// runs on fixed seeds and every parallel pass writes index-addressed slots, so a report is the
// same on every run and for every thread count.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/point.hpp"
#include "core/spatial.hpp"
#include "pipeline/layer/category_layer.hpp"

namespace zelvorin::pipeline::navigator {

using core::SphericalPoint;

struct NavigatorConfig {
  double antipodal_radius = 0.5;  // radians
  std::size_t coverage_samples = 200000;
  double geodesic_epsilon = 0.3;  // carried for callers; no analysis reads it
  std::size_t density_bins = 20;  // carried for callers; no analysis reads it
  std::size_t voronoi_samples = 200000;
  std::size_t exclusivity_samples = 50000;  // per category
  std::size_t curvature_top_n = 20;
  double gap_sharpness = 5.0;  // carried for callers; no analysis reads it

  bool operator==(const NavigatorConfig&) const = default;
};

struct AntipodalItem {
  std::string label;
  std::size_t index = 0;  // position in the item list
  double distance = 0;    // from the antipode, radians

  bool operator==(const AntipodalItem&) const = default;
};

struct AntipodalReport {
  std::string category_name;
  std::vector<AntipodalItem> antipodal_items;  // nearest first, equal distances in item order
  std::optional<std::string> dominant_antipodal_category;
  SphericalPoint centroid;
  SphericalPoint antipode;
  double antipodal_coherence = 0;  // item density around the antipode

  bool operator==(const AntipodalReport&) const = default;
};

struct CategoryCap {
  std::string category;
  SphericalPoint centroid;
  double half_angle = 0;
  double area = 0;

  bool operator==(const CategoryCap&) const = default;
};

struct CoverageAnalysis {
  std::vector<CategoryCap> caps;
  spatial::CoverageReport report;

  bool operator==(const CoverageAnalysis& o) const {
    return caps == o.caps && report.coverage_fraction == o.report.coverage_fraction &&
           report.covered_area == o.report.covered_area && report.overlap_area == o.report.overlap_area &&
           report.void_samples == o.report.void_samples && report.total_samples == o.report.total_samples;
  }
};

struct VoronoiCell {
  std::string category_name;
  double cell_area = 0;  // steradians
  std::size_t item_count = 0;
  double territorial_efficiency = 0;  // items per steradian
  double graph_neighbor_overlap = 0;  // Jaccard index of the Voronoi and graph neighbours
  std::vector<std::string> voronoi_neighbors;

  bool operator==(const VoronoiCell&) const = default;
};

struct VoronoiAnalysis {
  std::vector<VoronoiCell> cells;
  double total_area = 0;

  bool operator==(const VoronoiAnalysis&) const = default;
};

struct OverlapRecord {
  std::string category_a;
  std::string category_b;
  double overlap_area = 0;
  std::size_t bridge_count = 0;
  double overlap_per_bridge = 0;  // +inf for an overlap without bridges

  bool operator==(const OverlapRecord&) const = default;
};

struct ExclusivityRecord {
  std::string category;
  double cap_area = 0;
  double exclusivity = 0;

  bool operator==(const ExclusivityRecord&) const = default;
};

struct ExclusivityAnalysis {
  std::vector<OverlapRecord> overlaps;  // largest first
  std::vector<ExclusivityRecord> exclusivities;

  bool operator==(const ExclusivityAnalysis&) const = default;
};

struct CurvatureTriple {
  std::array<std::string, 3> categories;  // in ascending category index
  double excess = 0;                      // steradians

  bool operator==(const CurvatureTriple&) const = default;
};

struct CategoryCurvature {
  std::string category;
  double mean_excess = 0;
  double max_excess = 0;
  double min_excess = 0;
  double z_score = 0;
  double relative_range = 0;

  bool operator==(const CategoryCurvature&) const = default;
};

struct CurvatureAnalysis {
  std::vector<CurvatureTriple> top_curvature_triples;  // largest excess first
  std::vector<CategoryCurvature> categories;

  bool operator==(const CurvatureAnalysis&) const = default;
};

struct LuneReport {
  std::string category_a;
  std::string category_b;
  std::size_t a_leaning_count = 0;
  std::size_t b_leaning_count = 0;
  std::size_t on_bisector_count = 0;
  double asymmetry = 0;
  double midpoint_intrusion = 0;  // radians

  bool operator==(const LuneReport&) const = default;
};

struct NavigatorReport {
  std::vector<AntipodalReport> antipodal;
  CoverageAnalysis coverage;
  VoronoiAnalysis voronoi;
  ExclusivityAnalysis exclusivity;
  CurvatureAnalysis curvature;
  std::vector<LuneReport> lunes;
  std::size_t num_categories = 0;
  std::size_t num_items = 0;
  double explained_variance_ratio = 0;

  bool operator==(const NavigatorReport&) const = default;
};

// All six analyses. labels[i] is the label of points[i]; a point without a label that lies
// within the antipodal radius of some antipode is a broken contract.
NavigatorReport run_navigator(const CategoryLayer& layer, std::span<const SphericalPoint> points,
                              std::span<const std::string> labels, double evr, const NavigatorConfig& config);

std::vector<AntipodalReport> collect_antipodal_reports(const CategoryLayer& layer,
                                                       std::span<const SphericalPoint> points,
                                                       std::span<const std::string> labels, double radius);
CoverageAnalysis coverage_report(const CategoryLayer& layer, std::size_t samples);
VoronoiAnalysis voronoi_report(const CategoryLayer& layer, std::size_t samples);
ExclusivityAnalysis exclusivity_report(const CategoryLayer& layer, std::size_t samples);
// The top_n largest triangle excesses and the per-category profile; a top count of 0 skips the
// triples altogether. Memory grows with top_n, never with the number of triples.
CurvatureAnalysis curvature_report(const CategoryLayer& layer, std::size_t top_n);
std::vector<LuneReport> lune_reports(const CategoryLayer& layer);

// (r, (θ + π) mod 2π, π − φ).
SphericalPoint antipode_of(const SphericalPoint& p);

}  // namespace zelvorin::pipeline::navigator
