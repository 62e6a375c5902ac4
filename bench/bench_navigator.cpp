// The navigator over a pipeline of 5,000 random 64-dimensional rows in 500 categories (or the
// category count given as the first argument, ten rows each), with the default navigator
// settings, then each analysis again on its own. The curvature analysis, n(n−1)(n−2)/6 triangle
// excesses and a sorted profile of (n−1)(n−2)/2 excesses per category, is set beside a NumPy
// computation of every triangle excess of the same centroids.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/reference.hpp"
#include "core/coords.hpp"
#include "embed/random_projection.hpp"
#include "pipeline/export.hpp"
#include "pipeline/navigator/navigator.hpp"
#include "pipeline/pipeline.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin;
using namespace zelvorin::pipeline;
using bench::seconds;
using bench::print_stage;

constexpr std::size_t kRowsPerCategory = 10;
constexpr std::size_t kDim = 64;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t categories = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const std::size_t items = categories * kRowsPerCategory;
  SplitMix64 rng(2027);
  std::vector<std::vector<double>> rows(items);
  std::vector<std::string> labels(items);
  for (std::size_t i = 0; i < items; ++i) {
    rows[i] = embed::gaussian_vector(rng, kDim);
    labels[i] = "category-" + std::to_string(i % categories);
  }
  auto built = Pipeline::create(labels, rows);
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().message().c_str());
    return 1;
  }
  const Pipeline& pipeline = *built;
  // The positions and labels as the Python run_navigator hands them over.
  std::vector<SphericalPoint> positions;
  std::vector<std::string> point_labels;
  for (ExportedPoint& p : exported_points(pipeline)) {
    positions.push_back({p.r, p.theta, p.phi});
    point_labels.push_back(std::move(p.category));
  }
  const CategoryLayer& layer = pipeline.layer();
  const navigator::NavigatorConfig config;

  const double whole = seconds([&] {
    (void)navigator::run_navigator(layer, positions, point_labels, pipeline.explained_variance_ratio(), config);
  });
  const double antipodal = seconds(
      [&] { (void)navigator::collect_antipodal_reports(layer, positions, point_labels, config.antipodal_radius); });
  const double coverage = seconds([&] { (void)navigator::coverage_report(layer, config.coverage_samples); });
  const double voronoi = seconds([&] { (void)navigator::voronoi_report(layer, config.voronoi_samples); });
  const double exclusivity = seconds([&] { (void)navigator::exclusivity_report(layer, config.exclusivity_samples); });
  const double curvature = seconds([&] { (void)navigator::curvature_report(layer, config.curvature_top_n); });
  const double lunes = seconds([&] { (void)navigator::lune_reports(layer); });

  std::vector<std::vector<double>> directions;
  for (const CategorySummary& c : layer.categories) {
    const auto d = coords::unit_direction(c.centroid);
    directions.push_back({d.x, d.y, d.z});
  }
  const bench::RowsFile file(directions);
  const double theirs = bench::reference_seconds("reference_triangles.py", file);

  std::printf("bench_navigator: %zu categories of %zu random %zu-dimensional rows, default navigator settings\n",
              layer.categories.size(), kRowsPerCategory, kDim);
  print_stage("run_navigator", whole);
  std::printf("  analyses, each timed again on its own:\n");
  print_stage("  antipodal", antipodal);
  print_stage("  coverage", coverage);
  print_stage("  Voronoi", voronoi);
  print_stage("  exclusivity", exclusivity);
  print_stage("  curvature", curvature);
  print_stage("  lunes", lunes);
  bench::print_ratio("curvature vs every excess in NumPy", curvature, theirs, "NumPy");
  return 0;
}
