/*
 * Tests run_navigator and its separate analyses (antipodal reports, coverage, Voronoi cells,
 * exclusivity, curvature and lunes) on two kinds of input: category layers built by hand, and
 * pipelines built from synthetic corpora. The helpers build a layer where every category is joined
 * to every other, make bridges, and give a config with fewer samples. The whole-report tests check
 * sizes and cross-links, and they check that the result does not change with thread count, input
 * scale or settings the navigator never reads. The per-analysis tests put centroids at poles and
 * on the equator so each expected value can be worked out by hand.
 */
#include "pipeline/navigator/navigator.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/coords.hpp"
#include "core/sphere_test_points.hpp"
#include "pipeline/export.hpp"
#include "pipeline/test_corpus.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline::navigator {
namespace {

constexpr double kPi = std::numbers::pi;
// The area of the whole unit sphere, which full coverage and a full Voronoi tiling must reach.
constexpr double kFourPi = 4 * std::numbers::pi;

// theta is the azimuth and phi the angle from the north pole, so at(0, 0) is the north pole and
// at(0, π) the south pole.
SphericalPoint at(double theta, double phi) { return {1.0, theta, phi}; }
const SphericalPoint kNorth = at(0, 0);
const SphericalPoint kSouth = at(0, kPi);

// Gives the same names that layer_of assigns, so tests can build the expected names from indices.
std::string name(std::size_t i) { return "k" + std::to_string(i); }

// A layer of caps "k0", "k1", ... whose graph joins every category to every other, as a built
// layer's does; category i counts i + 1 members.
CategoryLayer layer_of(const std::vector<SphericalPoint>& centroids, const std::vector<double>& spreads) {
  CategoryLayer layer;
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    CategorySummary s;
    s.name = name(i);
    s.centroid = centroids[i];
    // at() throws if spreads is shorter than centroids.
    s.angular_spread = spreads.at(i);
    // Distinct counts let a test tell which category's count a report copied.
    s.member_count = i + 1;
    layer.categories.push_back(s);
    layer.name_index[s.name] = i;
    std::vector<CategoryEdge> edges;
    for (std::size_t j = 0; j < centroids.size(); ++j) {
      if (j != i) edges.push_back({.target = j});
    }
    layer.adjacency.push_back(edges);
  }
  return layer;
}

// Gives every cap the same half angle.
CategoryLayer layer_of(const std::vector<SphericalPoint>& centroids, double spread = 0.3) {
  return layer_of(centroids, std::vector<double>(centroids.size(), spread));
}

// A bridge with no relation; its two affinities decide which way a lune counts it.
BridgeItem bridge(std::size_t source, std::size_t target, double to_source, double to_target) {
  return {.source_category = source,
          .target_category = target,
          .affinity_to_source = to_source,
          .affinity_to_target = to_target,
          .relation = std::nullopt};
}

// Fewer Monte Carlo samples keep each pass short; every other setting keeps its default.
NavigatorConfig quick() {
  NavigatorConfig config;
  config.coverage_samples = 4000;
  config.voronoi_samples = 4000;
  config.exclusivity_samples = 2000;
  return config;
}

Pipeline clustered_pipeline() {
  const testing::Corpus corpus = testing::clustered(5, 12);
  auto built = Pipeline::with_config(corpus.labels, corpus.embeddings, testing::quick_config());
  // A non-fatal check, because a helper that returns a value cannot use ASSERT.
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return std::move(*built);
}

// Rebuilds each item's spherical position from the exported r, theta and phi.
std::vector<SphericalPoint> positions_of(const Pipeline& pipeline) {
  std::vector<SphericalPoint> out;
  for (const ExportedPoint& p : exported_points(pipeline)) out.push_back({p.r, p.theta, p.phi});
  return out;
}

// ---- the whole report on a built pipeline ----

TEST(Navigator, ReportsOnABuiltPipeline) {
  const Pipeline pipeline = clustered_pipeline();
  const CategoryLayer& layer = pipeline.layer();
  const std::vector<SphericalPoint> points = positions_of(pipeline);
  const NavigatorConfig config = quick();
  // 0.42 is passed in as the explained variance ratio, and the report is expected to hand it back
  // unchanged.
  const NavigatorReport report = run_navigator(layer, points, pipeline.categories(), 0.42, config);

  const std::size_t n = layer.categories.size();
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(report.num_categories, n);
  EXPECT_EQ(report.num_items, points.size());
  EXPECT_EQ(report.explained_variance_ratio, 0.42);
  ASSERT_EQ(report.antipodal.size(), n);
  ASSERT_EQ(report.coverage.caps.size(), n);
  ASSERT_EQ(report.voronoi.cells.size(), n);
  ASSERT_EQ(report.exclusivity.exclusivities.size(), n);
  ASSERT_EQ(report.curvature.categories.size(), n);
  EXPECT_EQ(report.curvature.top_curvature_triples.size(), 10u);  // all 5·4·3/6 triples
  // The cells tile the sphere, so their areas must add up to 4π.
  EXPECT_NEAR(report.voronoi.total_area, kFourPi, 1e-9);

  for (std::size_t c = 0; c < n; ++c) {
    const AntipodalReport& a = report.antipodal[c];
    EXPECT_EQ(a.category_name, layer.categories[c].name);
    EXPECT_NEAR(coords::angular_distance(a.centroid, a.antipode), kPi, 1e-9);
    // Exact equality: coherence must be the very value cap_density gives for the antipodal cap.
    EXPECT_EQ(a.antipodal_coherence, spatial::cap_density(a.antipode, config.antipodal_radius, points));
    for (std::size_t m = 0; m < a.antipodal_items.size(); ++m) {
      const AntipodalItem& item = a.antipodal_items[m];
      EXPECT_EQ(item.label, pipeline.categories()[item.index]);
      // Each listed item lies within the antipodal radius, and the list is sorted by ascending
      // distance.
      EXPECT_EQ(item.distance, coords::angular_distance(points[item.index], a.antipode));
      EXPECT_LE(item.distance, config.antipodal_radius);
      if (m > 0) {
        EXPECT_LE(a.antipodal_items[m - 1].distance, item.distance);
      }
    }
    // Every category is joined to every other, so the overlap is the share of Voronoi neighbours.
    const VoronoiCell& cell = report.voronoi.cells[c];
    EXPECT_EQ(cell.graph_neighbor_overlap,
              static_cast<double>(cell.voronoi_neighbors.size()) / static_cast<double>(n - 1));
    // A cell's item count is the member_count that layer_of set, i + 1.
    EXPECT_EQ(cell.item_count, layer.categories[c].member_count);
    EXPECT_EQ(report.coverage.caps[c].half_angle, layer.categories[c].angular_spread);
  }
  // The kept triples must come in non-increasing order of excess.
  for (std::size_t t = 1; t < report.curvature.top_curvature_triples.size(); ++t) {
    EXPECT_GE(report.curvature.top_curvature_triples[t - 1].excess, report.curvature.top_curvature_triples[t].excess);
  }
}

// Entries near 2^1020 (about 1e307) overflow the sums behind the category means although every
// row's length is finite. The report reads only directions, so it is the report of the same
// corpus at 2^600, whose rows are measured at their own scale as well but whose sums fit.
TEST(Navigator, EntriesNearTheLargestDoubleGiveTheReportOfTheCorpusAtAnOrdinaryScale) {
  const testing::Corpus corpus = testing::clustered(5, 40);
  std::vector<NavigatorReport> reports;
  for (const int exponent : {600, 1020}) {
    const testing::Corpus scaled = testing::scaled(corpus, exponent);
    auto built = Pipeline::with_config(scaled.labels, scaled.embeddings, testing::quick_config());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    reports.push_back(run_navigator(built->layer(), positions_of(*built), built->categories(), 0.5, quick()));
  }
  // At 2^1020 the curvature means must still be finite.
  for (const CategoryCurvature& c : reports[1].curvature.categories) EXPECT_TRUE(std::isfinite(c.mean_excess));
  EXPECT_GT(reports[1].coverage.report.coverage_fraction, 0.0);
  // Exact equality of the whole report, not just closeness.
  EXPECT_EQ(reports[1], reports[0]);
}

TEST(Navigator, SettingsNoAnalysisReadsLeaveTheReportAlone) {
  const Pipeline pipeline = clustered_pipeline();
  const std::vector<SphericalPoint> points = positions_of(pipeline);
  NavigatorConfig other = quick();
  // These three fields get values far outside any sensible range; the report must still match,
  // since the navigator reads none of them.
  other.geodesic_epsilon = 9;
  other.density_bins = 1;
  other.gap_sharpness = -3;
  const NavigatorReport first = run_navigator(pipeline.layer(), points, pipeline.categories(), 0.5, quick());
  // Two runs with the same config must agree exactly, so the sampling is repeatable.
  EXPECT_EQ(first, run_navigator(pipeline.layer(), points, pipeline.categories(), 0.5, quick()));
  EXPECT_EQ(first, run_navigator(pipeline.layer(), points, pipeline.categories(), 0.5, other));
}

TEST(Navigator, ReportDoesNotDependOnTheThreadCount) {
  // Enough categories and items that every pass of the navigator and of the cap analytics goes
  // to the pool.
  const std::vector<SphericalPoint> centroids = core::testing::random_points(150, 3);
  std::vector<double> spreads;
  // Spreads cycle through seven values, e.g. i = 3 gives 0.1 + 0.3·3/7 ≈ 0.229, so the caps differ
  // in size.
  for (std::size_t i = 0; i < centroids.size(); ++i) spreads.push_back(0.1 + 0.3 * static_cast<double>(i % 7) / 7);
  CategoryLayer layer = layer_of(centroids, spreads);
  layer.bridges[{0, 5}] = {bridge(0, 5, 0.2, 0.4)};
  // One bridge list is keyed from the higher index and holds two entries, so the pairs are looked
  // up in both orders.
  layer.bridges[{9, 3}] = {bridge(9, 3, 0.5, 0.1), bridge(9, 3, 0.3, 0.3)};
  const std::vector<SphericalPoint> points = core::testing::random_points(3000, 4);
  std::vector<std::string> labels;
  // Labels cycle through eleven names, so each name labels many scattered items.
  for (std::size_t i = 0; i < points.size(); ++i) labels.push_back(name(i % 11));
  NavigatorConfig config = quick();
  config.antipodal_radius = 0.3;
  config.exclusivity_samples = 1000;
  config.curvature_top_n = 50;

  NavigatorReport serial;
  // An arena with one thread makes the first run serial; the second runs in the default arena.
  tbb::task_arena one(1);
  one.execute([&] { serial = run_navigator(layer, points, labels, 0.3, config); });
  const NavigatorReport parallel = run_navigator(layer, points, labels, 0.3, config);
  // The analyses are compared one by one first, so a failure names the part that differs.
  EXPECT_EQ(parallel.antipodal, serial.antipodal);
  EXPECT_EQ(parallel.exclusivity, serial.exclusivity);
  EXPECT_EQ(parallel.curvature, serial.curvature);
  EXPECT_EQ(parallel, serial);
}

// ---- antipodal analysis ----

TEST(Antipodal, FindsTheItemsOppositeEachCentroid) {
  // k0 at the north pole faces three items near the south pole; k1 on the equator faces nothing.
  const CategoryLayer layer = layer_of({kNorth, at(0, kPi / 2)});
  // Measured from the south pole, the items lie 0.2, π, 0.1, 0.45 and 0.6 away; the last is
  // outside the 0.5 radius.
  const std::vector<SphericalPoint> points = {at(0, kPi - 0.2), kNorth, at(1, kPi - 0.1), at(2, kPi - 0.45),
                                              at(3, kPi - 0.6)};
  const std::vector<std::string> labels = {"far", "home", "far", "near", "outside"};
  const auto reports = collect_antipodal_reports(layer, points, labels, 0.5);
  ASSERT_EQ(reports.size(), 2u);

  const AntipodalReport& north = reports[0];
  // The antipode of (θ 0, φ 0) is θ = fmod(0 + π, 2π) = π and φ = π − 0 = π.
  EXPECT_EQ(north.antipode.phi, kPi);
  EXPECT_EQ(north.antipode.theta, kPi);
  ASSERT_EQ(north.antipodal_items.size(), 3u);
  // Sorted by distance: item 2 (0.1), item 0 (0.2), item 3 (0.45).
  EXPECT_EQ(north.antipodal_items[0].index, 2u);
  EXPECT_EQ(north.antipodal_items[1].index, 0u);
  EXPECT_EQ(north.antipodal_items[2].index, 3u);
  EXPECT_EQ(north.antipodal_items[2].label, "near");
  EXPECT_NEAR(north.antipodal_items[0].distance, 0.1, 1e-12);
  // "far" labels two of the three items in range.
  EXPECT_EQ(north.dominant_antipodal_category, "far");
  // Three of five items in a cap of (1 - cos 0.5) / 2 of the sphere.
  EXPECT_NEAR(north.antipodal_coherence, 3.0 / 5.0 / ((1 - std::cos(0.5)) / 2), 1e-12);

  const AntipodalReport& equator = reports[1];
  EXPECT_TRUE(equator.antipodal_items.empty());
  EXPECT_FALSE(equator.dominant_antipodal_category.has_value());
  // The equator centroid's antipode is also on the equator, at least π/2 − 0.1 from every item, so
  // nothing falls within 0.5.
  EXPECT_EQ(equator.antipodal_coherence, 0.0);
}

TEST(Antipodal, AntipodeWrapsTheAzimuth) {
  const SphericalPoint p = antipode_of({2.0, 4.0, 0.5});
  EXPECT_EQ(p.r, 2.0);
  // 4 + π ≈ 7.14 wraps below 2π to about 0.858.
  EXPECT_EQ(p.theta, std::fmod(4.0 + kPi, 2 * kPi));
  EXPECT_EQ(p.phi, kPi - 0.5);
}

TEST(Antipodal, TiedLabelsGoToTheOneNearestTheAntipode) {
  // "x" comes first in item order, "y" first by distance: two of each.
  const CategoryLayer layer = layer_of({kNorth});
  // The items lie 0.2, 0.3, 0.1 and 0.4 from the south pole.
  const std::vector<SphericalPoint> points = {at(0, kPi - 0.2), at(1, kPi - 0.3), at(2, kPi - 0.1),
                                              at(3, kPi - 0.4)};
  const auto tied = collect_antipodal_reports(layer, points, std::vector<std::string>{"x", "x", "y", "y"}, 0.5);
  // x and y each have two items, but y's 0.1 is the nearest one.
  EXPECT_EQ(tied[0].dominant_antipodal_category, "y");
  // Between four labels of one item each, still the nearest.
  const auto four = collect_antipodal_reports(layer, points, std::vector<std::string>{"a", "b", "c", "d"}, 0.5);
  // c holds the item at 0.1.
  EXPECT_EQ(four[0].dominant_antipodal_category, "c");
  // A majority wins however far its items lie.
  const auto majority = collect_antipodal_reports(layer, points, std::vector<std::string>{"m", "m", "z", "m"}, 0.5);
  // m has three items, at 0.2, 0.3 and 0.4, against z's one at 0.1, and wins on count.
  EXPECT_EQ(majority[0].dominant_antipodal_category, "m");
}

TEST(Antipodal, MissingLabelFailsOnlyWithinTheRadius) {
  const CategoryLayer layer = layer_of({kNorth});
  const std::vector<SphericalPoint> points = {at(0, kPi - 0.1), kNorth};
  // The unlabelled item sits at the centroid, far from the antipode.
  const auto reports = collect_antipodal_reports(layer, points, std::vector<std::string>{"a"}, 0.5);
  EXPECT_EQ(reports[0].antipodal_items.size(), 1u);
  // With no labels at all, item 0 inside the radius needs one and the contract fails.
  EXPECT_THROW(collect_antipodal_reports(layer, points, std::vector<std::string>{}, 0.5), ContractFailure);
}

// ---- coverage, Voronoi and exclusivity ----

TEST(Coverage, OfAFullAndOfAnEmptyLayout) {
  // A cap of half angle π has area 2π(1 − cos π) = 4π and covers every sample.
  const CoverageAnalysis full = coverage_report(layer_of({kNorth}, {kPi}), 3000);
  EXPECT_EQ(full.report.coverage_fraction, 1.0);
  EXPECT_EQ(full.report.covered_area, kFourPi);
  EXPECT_EQ(full.report.void_samples, 0u);
  EXPECT_EQ(full.report.total_samples, 3000u);
  ASSERT_EQ(full.caps.size(), 1u);
  EXPECT_NEAR(full.caps[0].area, kFourPi, 1e-12);

  // With no caps, every sample is a void sample.
  const CoverageAnalysis empty = coverage_report(CategoryLayer{}, 3000);
  EXPECT_TRUE(empty.caps.empty());
  EXPECT_EQ(empty.report.coverage_fraction, 0.0);
  EXPECT_EQ(empty.report.void_samples, 3000u);

  // Two opposite hemispheres cover everything once.
  const CoverageAnalysis halves = coverage_report(layer_of({kNorth, kSouth}, kPi / 2), 3000);
  EXPECT_EQ(halves.report.coverage_fraction, 1.0);
  EXPECT_EQ(halves.report.overlap_area, 0.0);
  // A hemisphere's area is 2π(1 − cos π/2) = 2π.
  EXPECT_NEAR(halves.caps[1].area, 2 * kPi, 1e-12);
}

TEST(Navigator, SingleCategory) {
  const CategoryLayer layer = layer_of({at(1, 1)});
  const std::vector<SphericalPoint> points = {at(1, 1)};
  const NavigatorReport report = run_navigator(layer, points, std::vector<std::string>{"k0"}, 0.1, quick());
  ASSERT_EQ(report.exclusivity.exclusivities.size(), 1u);
  EXPECT_EQ(report.exclusivity.exclusivities[0].exclusivity, 1.0);
  // With one category there is nothing to overlap, so exclusivity is 1.
  EXPECT_TRUE(report.exclusivity.overlaps.empty());
  ASSERT_EQ(report.voronoi.cells.size(), 1u);
  EXPECT_EQ(report.voronoi.cells[0].cell_area, kFourPi);
  EXPECT_TRUE(report.voronoi.cells[0].voronoi_neighbors.empty());
  // The cell has no Voronoi neighbours and no graph neighbours, and the overlap comes out as 1
  // rather than 0/0.
  EXPECT_EQ(report.voronoi.cells[0].graph_neighbor_overlap, 1.0);
  EXPECT_TRUE(report.curvature.top_curvature_triples.empty());
  // With fewer than three categories, each one gets a record with only its name set.
  EXPECT_EQ(report.curvature.categories, (std::vector<CategoryCurvature>{{.category = "k0"}}));
  EXPECT_TRUE(report.lunes.empty());
}

TEST(Navigator, ZeroSampleCounts) {
  const CategoryLayer layer = layer_of({kNorth, kSouth, at(0, kPi / 2)}, 1.0);
  NavigatorConfig config;
  config.coverage_samples = 0;
  config.voronoi_samples = 0;
  config.exclusivity_samples = 0;
  // The points and labels are empty too, so only the layer's three caps feed the analyses.
  const NavigatorReport report = run_navigator(layer, {}, {}, 0, config);
  EXPECT_EQ(report.coverage.report.total_samples, 0u);
  EXPECT_EQ(report.coverage.report.coverage_fraction, 0.0);
  for (const ExclusivityRecord& e : report.exclusivity.exclusivities) EXPECT_EQ(e.exclusivity, 1.0);
  for (const VoronoiCell& cell : report.voronoi.cells) {
    // With no samples there is no measured area: each cell area and the total come out NaN, and
    // efficiency and overlap come out 0.
    EXPECT_TRUE(std::isnan(cell.cell_area));
    EXPECT_EQ(cell.territorial_efficiency, 0.0);
    EXPECT_TRUE(cell.voronoi_neighbors.empty());
    EXPECT_EQ(cell.graph_neighbor_overlap, 0.0);
  }
  EXPECT_TRUE(std::isnan(report.voronoi.total_area));
}

TEST(Voronoi, OppositeSitesSplitTheSphere) {
  const VoronoiAnalysis v = voronoi_report(layer_of({kNorth, kSouth}), 20000);
  ASSERT_EQ(v.cells.size(), 2u);
  // The 0.1 tolerance allows for the sampling error of 20000 samples.
  EXPECT_NEAR(v.cells[0].cell_area, 2 * kPi, 0.1);
  EXPECT_EQ(v.cells[0].voronoi_neighbors, std::vector<std::string>{"k1"});
  EXPECT_EQ(v.cells[1].voronoi_neighbors, std::vector<std::string>{"k0"});
  // Efficiency is the member count over the cell area; k1 has 2 members.
  EXPECT_EQ(v.cells[1].territorial_efficiency, 2.0 / v.cells[1].cell_area);
  // k0's only Voronoi neighbour is also its only graph neighbour.
  EXPECT_EQ(v.cells[0].graph_neighbor_overlap, 1.0);
}

TEST(Exclusivity, OverlapsCountBridgesBothWays) {
  // k0 and k1 overlap and share bridges listed both ways; k0 and k2 overlap without any.
  CategoryLayer layer = layer_of({kNorth, at(0, 0.3), at(kPi, 0.4), kSouth}, 0.5);
  // Two bridges keyed (0, 1) plus one keyed (1, 0) make the count of 3.
  layer.bridges[{0, 1}] = {bridge(0, 1, 1, 2), bridge(0, 1, 2, 1)};
  layer.bridges[{1, 0}] = {bridge(1, 0, 1, 2)};
  const ExclusivityAnalysis e = exclusivity_report(layer, 2000);
  auto find = [&](const std::string& a, const std::string& b) {
    auto it = std::find_if(e.overlaps.begin(), e.overlaps.end(),
                           [&](const OverlapRecord& r) { return r.category_a == a && r.category_b == b; });
    EXPECT_NE(it, e.overlaps.end()) << a << " " << b;
    return *it;
  };
  const OverlapRecord bridged = find("k0", "k1");
  EXPECT_EQ(bridged.bridge_count, 3u);
  EXPECT_EQ(bridged.overlap_per_bridge, bridged.overlap_area / 3);
  const OverlapRecord lonely = find("k0", "k2");
  EXPECT_EQ(lonely.bridge_count, 0u);
  // An overlap with no bridges has infinite area per bridge.
  EXPECT_EQ(lonely.overlap_per_bridge, std::numeric_limits<double>::infinity());
  // Overlaps are listed by decreasing area.
  for (std::size_t i = 1; i < e.overlaps.size(); ++i) EXPECT_GE(e.overlaps[i - 1].overlap_area, e.overlaps[i].overlap_area);
  // k3 shares nothing with the others.
  EXPECT_EQ(e.exclusivities[3].exclusivity, 1.0);
  EXPECT_LT(e.exclusivities[0].exclusivity, 1.0);
  // The full cap area 2π(1 − cos 0.5), since none of it is shared.
  EXPECT_EQ(e.exclusivities[3].cap_area, 2 * kPi * (1 - std::cos(0.5)));
}

// ---- curvature ----

struct Triple {
  std::size_t i, j, k;
  double excess;
};

// Every triple, stably sorted by excess, largest first.
std::vector<Triple> all_triples_sorted(const std::vector<SphericalPoint>& c) {
  // A brute-force reference that lists i < j < k in lexicographic order, so a stable sort keeps
  // that order within equal excesses.
  std::vector<Triple> all;
  for (std::size_t i = 0; i < c.size(); ++i)
    for (std::size_t j = i + 1; j < c.size(); ++j)
      for (std::size_t k = j + 1; k < c.size(); ++k) all.push_back({i, j, k, spatial::triangle_excess(c[i], c[j], c[k])});
  std::stable_sort(all.begin(), all.end(), [](const Triple& a, const Triple& b) { return a.excess > b.excess; });
  return all;
}

void expect_top_triples(const std::vector<SphericalPoint>& centroids, std::size_t top_n) {
  // Compares curvature_report's top list, entry by entry, with the first entries of the reference,
  // which has only as many entries as there are triples.
  const CurvatureAnalysis curvature = curvature_report(layer_of(centroids), top_n);
  const std::vector<Triple> all = all_triples_sorted(centroids);
  const std::size_t keep = std::min(top_n, all.size());
  ASSERT_EQ(curvature.top_curvature_triples.size(), keep) << "top " << top_n;
  for (std::size_t t = 0; t < keep; ++t) {
    const CurvatureTriple expected{{name(all[t].i), name(all[t].j), name(all[t].k)}, all[t].excess};
    EXPECT_EQ(curvature.top_curvature_triples[t], expected) << "top " << top_n << " rank " << t;
  }
}

TEST(Curvature, KeepsTheLargestTriplesInStableOrder) {
  const std::vector<SphericalPoint> centroids = core::testing::random_points(9, 21);
  // Nine centroids make 84 triples, so 84 keeps all of them, 200 asks for more than exist, and 0
  // keeps none.
  for (std::size_t top_n : {0u, 1u, 7u, 84u, 200u}) expect_top_triples(centroids, top_n);
}

TEST(Curvature, EqualExcessesKeepTheirEnumerationOrder) {
  // k1, k3 and k5 repeat k0's centroid, so many triangles share an excess exactly; a cut
  // through such a run must keep the earliest triples.
  const SphericalPoint a = at(0.3, 1.0), b = at(2.0, 1.4), c = at(4.0, 0.7);
  // Seven centroids make 35 triples, and every cut from 1 to 12 is checked.
  const std::vector<SphericalPoint> centroids = {a, a, b, a, c, a, b};
  for (std::size_t top_n = 1; top_n <= 12; ++top_n) expect_top_triples(centroids, top_n);
}

TEST(Curvature, ProfilePerCategory) {
  const std::vector<SphericalPoint> centroids = core::testing::random_points(6, 5);
  const CurvatureAnalysis curvature = curvature_report(layer_of(centroids), 0);
  EXPECT_TRUE(curvature.top_curvature_triples.empty());
  ASSERT_EQ(curvature.categories.size(), 6u);
  double mu = 0, top = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    // The test reads the first and last entries as the minimum and maximum, so these excesses come
    // sorted ascending.
    const std::vector<double> e = spatial::vertex_triangle_excesses(i, centroids);
    const CategoryCurvature& c = curvature.categories[i];
    EXPECT_EQ(c.min_excess, e.front());
    EXPECT_EQ(c.max_excess, e.back());
    double sum = 0;
    for (double x : e) sum += x;
    EXPECT_EQ(c.mean_excess, sum / static_cast<double>(e.size()));
    mu += c.mean_excess;
    top = std::max(top, c.max_excess);
  }
  mu /= 6;
  double squares = 0, z_sum = 0;
  for (const CategoryCurvature& c : curvature.categories) squares += (c.mean_excess - mu) * (c.mean_excess - mu);
  for (const CategoryCurvature& c : curvature.categories) {
    // The z-score divides by the population standard deviation, over 6, not 5.
    EXPECT_NEAR(c.z_score, (c.mean_excess - mu) / std::sqrt(squares / 6), 1e-12);
    // The range is scaled by the largest maximum over all categories.
    EXPECT_NEAR(c.relative_range, (c.max_excess - c.min_excess) / top, 1e-12);
    z_sum += c.z_score;
  }
  // Scores centred on the mean must add up to zero.
  EXPECT_NEAR(z_sum, 0, 1e-9);
}

TEST(Curvature, EqualMeansGiveZeroScores) {
  // Four categories on one centroid: every triangle is a point, every mean 0.
  const CurvatureAnalysis curvature = curvature_report(layer_of(std::vector<SphericalPoint>(4, at(1, 1))), 5);
  EXPECT_EQ(curvature.top_curvature_triples.size(), 4u);
  for (const CategoryCurvature& c : curvature.categories) {
    EXPECT_EQ(c.mean_excess, 0.0);
    EXPECT_EQ(c.z_score, 0.0);
    // A zero spread of means gives z-scores of 0 instead of 0/0, and a zero top excess gives
    // ranges of 0.
    EXPECT_EQ(c.relative_range, 0.0);
  }
}

// ---- lunes ----

TEST(Lunes, CountWhichWayTheBridgesLean) {
  // k2 sits on the midpoint of k0 and k1; k3 far away.
  CategoryLayer layer = layer_of({at(0, kPi / 2), at(kPi / 2, kPi / 2), at(kPi / 4, kPi / 2 + 0.1), kNorth});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Keyed from k0, so affinity_to_source is k0's: two bridges lean to k0 and one to k1.
  layer.bridges[{0, 1}] = {bridge(0, 1, 0.9, 0.1), bridge(0, 1, 0.8, 0.2), bridge(0, 1, 0.1, 0.9)};
  layer.bridges[{1, 0}] = {bridge(1, 0, 0.2, 0.7)};  // listed from k1, leaning to k0
  // Equal affinities count as on the bisector, and so does the NaN one; neither leans either way.
  layer.bridges[{3, 0}] = {bridge(3, 0, 0.5, 0.5), bridge(3, 0, nan, 0.5)};
  layer.bridges[{2, 3}] = {};  // an empty list makes no lune
  const std::vector<LuneReport> lunes = lune_reports(layer);
  // Lunes name the lower index first, whatever order the bridges were keyed in.
  ASSERT_EQ(lunes.size(), 2u);

  const LuneReport& ab = lunes[0];
  EXPECT_EQ(ab.category_a, "k0");
  EXPECT_EQ(ab.category_b, "k1");
  EXPECT_EQ(ab.a_leaning_count, 3u);
  EXPECT_EQ(ab.b_leaning_count, 1u);
  EXPECT_EQ(ab.on_bisector_count, 0u);
  // Asymmetry is (3 − 1) / (3 + 1) = 0.5.
  EXPECT_EQ(ab.asymmetry, 0.5);
  // The midpoint lies at π/4 from both, 0.1 from k2.
  EXPECT_NEAR(ab.midpoint_intrusion, kPi / 4 - 0.1, 1e-12);

  const LuneReport& ad = lunes[1];
  EXPECT_EQ(ad.category_a, "k0");
  EXPECT_EQ(ad.category_b, "k3");
  EXPECT_EQ(ad.on_bisector_count, 2u);
  EXPECT_EQ(ad.asymmetry, 0.0);
}

TEST(Lunes, TwoCategoriesHaveNoIntrusion) {
  CategoryLayer layer = layer_of({kNorth, at(0, 1)});
  // The bridge is keyed from k1, so its 0.2 toward the target leans to k0, which is category_a;
  // that gives asymmetry (1 − 0) / 1 = 1.
  layer.bridges[{1, 0}] = {bridge(1, 0, 0.1, 0.2)};
  const std::vector<LuneReport> lunes = lune_reports(layer);
  ASSERT_EQ(lunes.size(), 1u);
  EXPECT_EQ(lunes[0].a_leaning_count, 1u);
  EXPECT_EQ(lunes[0].asymmetry, 1.0);
  // With only two categories, no third centroid can come near the midpoint.
  EXPECT_EQ(lunes[0].midpoint_intrusion, 0.0);
}

}  // namespace
}  // namespace zelvorin::pipeline::navigator
