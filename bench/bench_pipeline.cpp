// A default pipeline built on 20,000 items in 20 categories (384 dimensions), beside the fit of
// its projection alone on the same rows and scikit-learn's PCA; nearest and hierarchical queries
// (k = 10) beside a brute-force angular scan of the same points here and a NumPy scan; the
// similarity query beside a NumPy cosine scan of the input rows; and the build's peak memory as
// a multiple of the bytes of its input rows. Each query figure is the best of three passes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/corpus.hpp"
#include "bench/reference.hpp"
#include "core/coords.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/queries/dispatch.hpp"
#include "pipeline/queries/query.hpp"
#include "support/alloc_probe.hpp"
#include "support/rng.hpp"

namespace {

using namespace zelvorin;
using namespace zelvorin::pipeline;
using bench::seconds;
using Rows = std::vector<std::vector<double>>;

constexpr std::size_t kItems = 20000;
constexpr std::size_t kCategories = 20;
constexpr std::size_t kDim = 384;
constexpr std::size_t kQueries = 200;
constexpr std::size_t kK = 10;
constexpr double kMinCosine = 0.9;

// The k exported points nearest the query's direction by angle, every point visited.
std::vector<std::size_t> scan(const std::vector<std::array<double, 3>>& points, const core::CartesianPoint& q,
                              std::size_t k) {
  std::vector<std::pair<double, std::size_t>> ranked(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    const double norm = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double c = (q.x * p[0] + q.y * p[1] + q.z * p[2]) / norm;
    ranked[i] = {std::acos(std::clamp(c, -1.0, 1.0)), i};
  }
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end());
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < k; ++i) out.push_back(ranked[i].second);
  return out;
}

}  // namespace

int main() {
  SplitMix64 rng(2025);
  // The last rows are held back as queries: drawn like the items, but not among them.
  auto [labels, rows] = bench::chained_corpus(rng, kItems + kQueries, kCategories, kDim);
  const Rows queries(rows.begin() + kItems, rows.end());
  rows.resize(kItems);
  labels.resize(kItems);
  const double input_bytes = static_cast<double>(kItems * kDim * sizeof(double));

  const PipelineConfig config;
  const double fit = seconds([&] { (void)*AnyProjection::fit(rows, labels, config); });

  std::optional<Pipeline> pipeline;
  std::size_t peak = 0;
  double build = 0;
  {
    // The build takes over its copy of the rows; the copy is made before the measurement starts.
    std::vector<std::string> labels_in = labels;
    Rows rows_in = rows;
    peak = testing::peak_bytes_while([&] {
      build = seconds([&] { pipeline.emplace(*Pipeline::create(std::move(labels_in), std::move(rows_in))); });
    });
  }
  const double evr = pipeline->explained_variance_ratio();

  std::printf("bench_pipeline: %zu items in %zu categories, %zu dimensions, default configuration (EVR %.4f, %zu domain "
              "groups, %zu group spheres)\n",
              kItems, kCategories, kDim, evr, pipeline->layer().domain_groups.size(),
              pipeline->layer().group_inner_spheres.size());
  std::printf("  %-34s ours %s\n", "AnyProjection::fit (weighted PCA)", bench::time_text(fit).c_str());
  std::printf("  %-34s ours %s   %.2f x the projection fit\n", "Pipeline::create", bench::time_text(build).c_str(),
              build / fit);
  std::printf("  %-34s %.2f x the %.1f MB of input rows, above the rows handed in\n", "build peak memory",
              static_cast<double>(peak) / input_bytes, input_bytes / 1e6);
  {
    const bench::RowsFile file(rows);
    bench::print_ratio("build vs scikit-learn PCA(3)", build, bench::reference_seconds("reference_pca.py", file),
                       "PCA(3)");
  }

  std::vector<std::vector<NearestItem>> answers(kQueries), hierarchical(kQueries), similar(kQueries);
  const double t_nearest = bench::best_seconds([&] {
    for (std::size_t q = 0; q < kQueries; ++q) answers[q] = nearest(*pipeline, queries[q], kK);
  });
  const double t_hier = bench::best_seconds([&] {
    for (std::size_t q = 0; q < kQueries; ++q) hierarchical[q] = hierarchical_nearest(*pipeline, queries[q], kK);
  });
  const double t_similar = bench::best_seconds([&] {
    for (std::size_t q = 0; q < kQueries; ++q) {
      similar[q] = run_query(*pipeline, ask::SimilarAbove{kMinCosine}, queries[q])->items;
    }
  });
  std::vector<core::CartesianPoint> directions;
  for (const auto& q : queries) directions.push_back(coords::unit_direction(pipeline->projection().project(q)));
  std::vector<std::vector<std::size_t>> scanned(kQueries);
  const double t_scan = bench::best_seconds([&] {
    for (std::size_t q = 0; q < kQueries; ++q) scanned[q] = scan(pipeline->points(), directions[q], kK);
  });
  std::vector<std::vector<NearestItem>> sector(kQueries);
  const double t_sector = bench::best_seconds([&] {
    for (std::size_t q = 0; q < kQueries; ++q) sector[q] = sector_nearest(*pipeline, queries[q], kK, evr);
  });
  // Routed answers rank inside a group's own sphere, so only the sector path is held to the scan.
  std::size_t agree = 0;
  std::size_t routed = 0;
  for (std::size_t q = 0; q < kQueries; ++q) {
    std::vector<std::size_t> ids;
    for (const auto& hit : sector[q]) ids.push_back(std::stoul(hit.id.substr(2)));
    agree += ids == scanned[q];
    routed += !(answers[q].size() == sector[q].size() &&
                std::equal(answers[q].begin(), answers[q].end(), sector[q].begin(),
                           [](const auto& a, const auto& b) { return a.id == b.id; }));
  }
  const double per = 1.0 / static_cast<double>(kQueries);
  std::printf("  k = %zu, %zu queries: %zu routed into a group sphere; %zu of %zu sector answers equal the scan's\n", kK,
              kQueries, routed, agree, kQueries);
  std::printf("  %-34s ours %s   brute-force scan %s   ratio ours/scan %.3f\n", "nearest, per query",
              bench::time_text(t_nearest * per).c_str(), bench::time_text(t_scan * per).c_str(), t_nearest / t_scan);
  std::printf("  %-34s ours %s   brute-force scan %s   ratio ours/scan %.3f\n", "sector_nearest, per query",
              bench::time_text(t_sector * per).c_str(), bench::time_text(t_scan * per).c_str(), t_sector / t_scan);
  std::printf("  %-34s ours %s   brute-force scan %s   ratio ours/scan %.3f\n", "hierarchical_nearest, per query",
              bench::time_text(t_hier * per).c_str(), bench::time_text(t_scan * per).c_str(), t_hier / t_scan);

  Rows scan_rows;
  for (const auto& p : pipeline->points()) {
    const double norm = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    scan_rows.push_back({p[0] / norm, p[1] / norm, p[2] / norm});
  }
  for (const auto& d : directions) scan_rows.push_back({d.x, d.y, d.z});
  {
    const bench::RowsFile file(scan_rows);
    const double numpy_scan = bench::reference_seconds("reference_scan.py", file,
                                                       std::to_string(kK) + " " + std::to_string(kQueries));
    bench::print_ratio("nearest, per query", t_nearest * per, numpy_scan, "NumPy D @ q + argpartition");
    bench::print_ratio("hierarchical_nearest, per query", t_hier * per, numpy_scan, "NumPy D @ q + argpartition");
  }

  // The similarity query keeps every item within the angle of the cosine on the sphere; a user
  // without us would keep the input rows within the cosine of the query row.
  std::size_t kept = 0;
  for (const auto& hits : similar) kept += hits.size();
  std::printf("  similar_above(%.1f): %.0f items kept per query on average\n", kMinCosine,
              static_cast<double>(kept) * per);
  Rows threshold_rows = rows;
  threshold_rows.insert(threshold_rows.end(), queries.begin(), queries.end());
  const bench::RowsFile threshold_file(threshold_rows);
  bench::print_ratio("similar_above, per query", t_similar * per,
                     bench::reference_seconds("reference_threshold.py", threshold_file,
                                              std::to_string(kMinCosine) + " " + std::to_string(kQueries)),
                     "NumPy X @ q / norms + nonzero");
  return 0;
}
