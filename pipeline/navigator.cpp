/*
 * Builds a navigator report over a layer of categories placed on a sphere: the points around each
 * category's antipode, how far the category caps cover, overlap and exclude one another, how
 * category Voronoi cells compare with the category graph, triangle-excess curvature among
 * centroids, and the lunes between bridged category pairs. run_navigator calls each report in a
 * fixed order, and every report only reads the layer, points and labels. The heavy loops go to the
 * pool through for_blocks with a work estimate. Each block writes only its own per-index slots,
 * and the results are assembled serially afterwards, so the output does not depend on the
 * schedule.
 */
#include "pipeline/navigator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "pipeline/category.hpp"
#include "support/cast.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"
#include "support/top_k.hpp"

namespace zelvorin::pipeline::navigator {

namespace {

using core::kNearZero;
using core::kPi;
using core::kTwoPi;
using parallel::for_blocks;
using spatial::cap_area;

// Areas at or below this count as empty: such a cell gets efficiency 0, and such an overlap
// without bridges gets 0 rather than infinity per bridge.
constexpr double kAreaFloor = 1e-15;

using category::Caps;
using category::caps_of;

// Inner-loop steps of a pass, for the pool's serial cut-off; saturates rather than wraps.
std::size_t work_of(double steps) { return saturating_cast<std::size_t>(steps); }

// Fails the contract for an index past the category list; the returned reference points into the
// layer, so it lives only as long as the layer.
const std::string& name_of(const CategoryLayer& layer, std::size_t category) {
  require(category < layer.categories.size(), "category index out of range");
  return layer.categories[category].name;
}

// Counts only the directed list keyed (a, b); callers that want both directions add the count for
// (b, a) themselves.
std::size_t bridge_count(const CategoryLayer& layer, std::size_t a, std::size_t b) {
  auto it = layer.bridges.find({a, b});
  return it == layer.bridges.end() ? 0 : it->second.size();
}

// The hits around one antipode before labels are attached: (item, distance), nearest first.
struct AntipodalHits {
  // Point indices into `points` with their angular distance to the antipode, all within the
  // radius.
  std::vector<std::pair<std::size_t, double>> items;
  // Density of points in the cap around the antipode.
  double coherence = 0;
};

// The most frequent label; between equally frequent labels, the one met first in `items`.
std::optional<std::string> dominant_label(const std::vector<AntipodalItem>& items) {
  // No point fell within the radius, so there is no dominant label.
  if (items.empty()) return std::nullopt;
  std::unordered_map<std::string_view, std::size_t> slot_of;
  std::vector<std::size_t> counts;  // per label, in order of first appearance
  std::vector<std::string_view> order;
  for (const AntipodalItem& item : items) {
    // A label seen for the first time takes the next slot; the views point into `items`, which
    // outlives the map.
    auto [it, fresh] = slot_of.try_emplace(item.label, counts.size());
    if (fresh) {
      counts.push_back(0);
      order.push_back(item.label);
    }
    ++counts[it->second];
  }
  std::size_t best = 0;
  // The strict comparison keeps the earlier slot on a tie: labels a, b, b, a give counts {2, 2},
  // best stays 0 and "a" wins.
  for (std::size_t s = 1; s < counts.size(); ++s) {
    if (counts[s] > counts[best]) best = s;
  }
  return std::string(order[best]);
}

// A triple of category indices, i < j < k, and its excess.
struct IndexedTriple {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t k = 0;
  double excess = 0;
};

// Largest excess first, then the indices ascending: the order of a stable sort by excess over
// triples enumerated in (i, j, k) order, and a total order on distinct triples, so any split of
// the selection keeps the same triples.
struct LargerExcess {
  bool operator()(const IndexedTriple& a, const IndexedTriple& b) const {
    // Testing both directions lets equal excesses fall through to the index comparisons.
    if (total_greater(a.excess, b.excess)) return true;
    if (total_greater(b.excess, a.excess)) return false;
    if (a.i != b.i) return a.i < b.i;
    if (a.j != b.j) return a.j < b.j;
    return a.k < b.k;
  }
};

using TripleSelection = TopK<IndexedTriple, LargerExcess>;

// The top_n triples; each first index keeps its own bounded selection, merged in index order.
std::vector<IndexedTriple> top_triples(std::span<const SphericalPoint> centroids, std::size_t top_n) {
  const std::size_t n = centroids.size();
  if (n < 3 || top_n == 0) return {};
  // One selection per first index, so blocks of i write to disjoint rows and need no lock.
  std::vector<TripleSelection> rows(n, TripleSelection(top_n));
  const double nd = static_cast<double>(n);
  // The work is the number of triples, n(n−1)(n−2)/6; for n = 10 that is 120.
  for_blocks(n, 1, work_of(nd * (nd - 1) * (nd - 2) / 6), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        for (std::size_t k = j + 1; k < n; ++k) {
          // Only i < j < k is visited, so each unordered triple is offered exactly once.
          rows[i].offer({i, j, k, spatial::triangle_excess(centroids[i], centroids[j], centroids[k])});
        }
      }
    }
  });
  TripleSelection merged(top_n);
  for (TripleSelection& row : rows) {
    for (const IndexedTriple& t : row.kept()) merged.offer(t);
    // Releases each row's storage once its kept triples are merged.
    row = TripleSelection(0);
  }
  return std::move(merged).sorted();
}

}  // namespace

SphericalPoint antipode_of(const SphericalPoint& p) { return {p.r, std::fmod(p.theta + kPi, kTwoPi), kPi - p.phi}; }

std::vector<AntipodalReport> collect_antipodal_reports(const CategoryLayer& layer,
                                                       std::span<const SphericalPoint> points,
                                                       std::span<const std::string> labels, double radius) {
  const std::size_t n = layer.categories.size();
  std::vector<AntipodalHits> hits(n);
  // The distances, the heavy part, go to the pool; labels are attached afterwards in category
  // order, so a missing label fails the same way whatever the schedule.
  for_blocks(n, 1, work_of(static_cast<double>(n) * static_cast<double>(points.size())),
             [&](std::size_t begin, std::size_t end) {
               for (std::size_t c = begin; c < end; ++c) {
                 const SphericalPoint antipode = antipode_of(layer.categories[c].centroid);
                 AntipodalHits& slot = hits[c];
                 for (std::size_t p = 0; p < points.size(); ++p) {
                   const double d = coords::angular_distance(points[p], antipode);
                   // The radius is inclusive.
                   if (d <= radius) slot.items.emplace_back(p, d);
                 }
                 // A stable sort keeps points at equal distance in point-index order.
                 std::stable_sort(slot.items.begin(), slot.items.end(),
                                  [](const auto& a, const auto& b) { return total_less(a.second, b.second); });
                 slot.coherence = spatial::cap_density(antipode, radius, points);
               }
             });
  std::vector<AntipodalReport> reports(n);
  for (std::size_t c = 0; c < n; ++c) {
    AntipodalReport& report = reports[c];
    report.category_name = layer.categories[c].name;
    report.centroid = layer.categories[c].centroid;
    report.antipode = antipode_of(report.centroid);
    report.antipodal_coherence = hits[c].coherence;
    report.antipodal_items.reserve(hits[c].items.size());
    for (const auto& [index, distance] : hits[c].items) {
      // `labels` may be shorter than `points`; the first offending category, in category order,
      // raises the failure.
      if (index >= labels.size()) {
        contract_failure(text::format("label index {} out of range for {} labels", index, labels.size()));
      }
      report.antipodal_items.push_back({labels[index], index, distance});
    }
    // Frees the per-category hits once they are copied into the report.
    hits[c] = {};
    // Items are nearest first, so among equally frequent labels the one with the nearest item
    // wins.
    report.dominant_antipodal_category = dominant_label(report.antipodal_items);
  }
  return reports;
}

CoverageAnalysis coverage_report(const CategoryLayer& layer, std::size_t samples) {
  const Caps caps = caps_of(layer.categories);
  CoverageAnalysis analysis;
  analysis.caps.reserve(layer.categories.size());
  for (const CategorySummary& c : layer.categories) {
    // The angular spread serves as the cap's half-angle, both for the listed area and for the caps
    // passed on.
    analysis.caps.push_back({c.name, c.centroid, c.angular_spread, cap_area(c.angular_spread)});
  }
  analysis.report = spatial::cap_coverage(caps.centroids, caps.half_angles, samples);
  return analysis;
}

VoronoiAnalysis voronoi_report(const CategoryLayer& layer, std::size_t samples) {
  const std::size_t n = layer.categories.size();
  // Each category needs its own adjacency row; extra rows are ignored.
  require(layer.adjacency.size() >= n, "category graph shorter than the category list");
  const Caps caps = caps_of(layer.categories);
  std::vector<spatial::VoronoiRegion> regions = spatial::voronoi_cells(caps.centroids, samples);
  VoronoiAnalysis analysis;
  analysis.cells.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const spatial::VoronoiRegion& region = regions[i];
    VoronoiCell cell;
    cell.category_name = layer.categories[i].name;
    for (std::size_t v : region.neighbors) cell.voronoi_neighbors.push_back(name_of(layer, v));
    cell.cell_area = region.area;
    cell.item_count = layer.categories[i].member_count;
    // Members per unit of cell area.
    cell.territorial_efficiency =
        cell.cell_area > kAreaFloor ? static_cast<double>(cell.item_count) / cell.cell_area : 0.0;
    // Both neighbour sets ascending and without repeats, so one merge counts the intersection.
    std::vector<std::size_t> graph;
    for (const CategoryEdge& e : layer.adjacency[i]) graph.push_back(e.target);
    std::sort(graph.begin(), graph.end());
    graph.erase(std::unique(graph.begin(), graph.end()), graph.end());
    std::vector<std::size_t> shared;
    std::set_intersection(region.neighbors.begin(), region.neighbors.end(), graph.begin(), graph.end(),
                          std::back_inserter(shared));
    // Union size is |A| + |B| − |A ∩ B|: Voronoi {1, 2, 3} and graph {2, 3, 4} share 2 of 4,
    // giving 0.5; two empty sets count as full agreement, 1.0.
    const std::size_t together = region.neighbors.size() + graph.size() - shared.size();
    cell.graph_neighbor_overlap =
        together == 0 ? 1.0 : static_cast<double>(shared.size()) / static_cast<double>(together);
    analysis.total_area += cell.cell_area;
    analysis.cells.push_back(std::move(cell));
  }
  return analysis;
}

ExclusivityAnalysis exclusivity_report(const CategoryLayer& layer, std::size_t samples) {
  const std::size_t n = layer.categories.size();
  const Caps caps = caps_of(layer.categories);
  ExclusivityAnalysis analysis;
  for (const spatial::CapOverlap& pair : spatial::cap_overlaps(caps.centroids, caps.half_angles)) {
    OverlapRecord record;
    record.category_a = name_of(layer, pair.i);
    record.category_b = name_of(layer, pair.j);
    record.overlap_area = pair.area;
    // Bridge lists are directed, so both directions are counted.
    record.bridge_count = bridge_count(layer, pair.i, pair.j) + bridge_count(layer, pair.j, pair.i);
    if (record.bridge_count > 0) {
      record.overlap_per_bridge = record.overlap_area / static_cast<double>(record.bridge_count);
    } else {
      // Overlap with no bridges is reported as infinite per bridge.
      record.overlap_per_bridge = record.overlap_area > kAreaFloor ? std::numeric_limits<double>::infinity() : 0.0;
    }
    analysis.overlaps.push_back(std::move(record));
  }
  // Each category samples its own seeded stream, so the categories may run in any order.
  std::vector<double> exclusivity(n);
  const double nd = static_cast<double>(n);
  // Each category checks against all n caps for every sample, giving n² × samples steps.
  for_blocks(n, 1, work_of(nd * nd * static_cast<double>(samples)), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      exclusivity[i] = spatial::cap_exclusivity(i, caps.centroids, caps.half_angles, samples);
    }
  });
  analysis.exclusivities.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    analysis.exclusivities.push_back({layer.categories[i].name, cap_area(caps.half_angles[i]), exclusivity[i]});
  }
  return analysis;
}

CurvatureAnalysis curvature_report(const CategoryLayer& layer, std::size_t top_n) {
  const std::size_t n = layer.categories.size();
  const Caps caps = caps_of(layer.categories);
  CurvatureAnalysis analysis;
  // Triple indices are mapped back to category names in the selection's order.
  for (const IndexedTriple& t : top_triples(caps.centroids, top_n)) {
    analysis.top_curvature_triples.push_back(
        {{name_of(layer, t.i), name_of(layer, t.j), name_of(layer, t.k)}, t.excess});
  }
  analysis.categories.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    CategoryCurvature profile;
    profile.category = layer.categories[i].name;
    const std::vector<double> excesses = spatial::vertex_triangle_excesses(i, caps.centroids);
    // With fewer than three categories there are no triangles, and the mean, min and max stay 0.
    if (!excesses.empty()) {
      double sum = 0;
      for (double e : excesses) sum += e;
      profile.mean_excess = sum / static_cast<double>(excesses.size());
      // The first and last entries are taken as the minimum and maximum.
      profile.min_excess = excesses.front();
      profile.max_excess = excesses.back();
    }
    analysis.categories.push_back(std::move(profile));
  }
  // Population mean and standard deviation of the per-category mean excess, with categories that
  // have no triangles counted as 0.
  double mu = 0, sigma = 0, top = 0;
  if (n > 0) {
    for (const CategoryCurvature& c : analysis.categories) mu += c.mean_excess;
    mu /= static_cast<double>(n);
    double squares = 0;
    for (const CategoryCurvature& c : analysis.categories) squares += (c.mean_excess - mu) * (c.mean_excess - mu);
    sigma = std::sqrt(squares / static_cast<double>(n));
  }
  for (const CategoryCurvature& c : analysis.categories) {
    if (c.max_excess > top) top = c.max_excess;  // NaN never wins
  }
  for (CategoryCurvature& c : analysis.categories) {
    // Z-scores are 0 when the spread is near zero; the range is divided by the largest max excess,
    // and because `top` starts at 0, all-negative maxima leave every relative range at 0.
    c.z_score = sigma > kNearZero ? (c.mean_excess - mu) / sigma : 0.0;
    c.relative_range = top > kNearZero ? (c.max_excess - c.min_excess) / top : 0.0;
  }
  return analysis;
}

std::vector<LuneReport> lune_reports(const CategoryLayer& layer) {
  const std::size_t n = layer.categories.size();
  // Only bridged pairs make lunes: take them from the bridge map rather than visit all n² pairs.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // Bridges are keyed by directed pair; empty lists and self-pairs are skipped, and each pair is
  // put as (smaller, larger) so both directions collapse to one lune.
  for (const auto& [key, items] : layer.bridges) {
    if (items.empty() || key.first == key.second) continue;
    pairs.emplace_back(std::min(key.first, key.second), std::max(key.first, key.second));
  }
  // Sorting orders the lunes by pair and lets unique drop the duplicate direction.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  std::vector<LuneReport> lunes;
  lunes.reserve(pairs.size());
  for (const auto& [a, b] : pairs) {
    LuneReport lune;
    lune.category_a = name_of(layer, a);
    lune.category_b = name_of(layer, b);
    // A bridge leans towards the category it has the larger affinity to; `towards_target`
    // counts the pair's category that is the bridge list's target.
    auto count = [&](std::size_t source, std::size_t target, std::size_t& towards_source,
                     std::size_t& towards_target) {
      auto it = layer.bridges.find({source, target});
      if (it == layer.bridges.end()) return;
      for (const BridgeItem& item : it->second) {
        if (item.affinity_to_source < item.affinity_to_target) {
          ++towards_target;
        } else if (item.affinity_to_source > item.affinity_to_target) {
          ++towards_source;
        } else {
          ++lune.on_bisector_count;
        }
      }
    };
    // The second call swaps the roles, so bridges listed from b to a still add to the same a and b
    // counts.
    count(a, b, lune.a_leaning_count, lune.b_leaning_count);
    count(b, a, lune.b_leaning_count, lune.a_leaning_count);
    const std::size_t total = lune.a_leaning_count + lune.b_leaning_count + lune.on_bisector_count;
    if (total > 0) {
      // The share of bridges not balanced between the two sides: 3 leaning to a, 1 to b and none
      // on the bisector give 2 / 4 = 0.5.
      const double diff = std::abs(static_cast<double>(lune.a_leaning_count) - static_cast<double>(lune.b_leaning_count));
      lune.asymmetry = diff / static_cast<double>(total);
    }
    const SphericalPoint& ca = layer.categories[a].centroid;
    const SphericalPoint& cb = layer.categories[b].centroid;
    // The spherical midpoint of the two centroids.
    const SphericalPoint mid = coords::slerp(ca, cb, 0.5);
    std::optional<double> nearest_other;
    for (std::size_t c = 0; c < n; ++c) {
      if (c == a || c == b) continue;
      const double d = coords::angular_distance(mid, layer.categories[c].centroid);
      // The strict comparison keeps the first of equal distances; with only two categories nothing
      // is found and the intrusion keeps its default.
      if (!nearest_other || d < *nearest_other) nearest_other = d;
    }
    if (nearest_other) {
      const double own = std::min(coords::angular_distance(mid, ca), coords::angular_distance(mid, cb));
      // How much closer the nearest third centroid is to the midpoint than the nearer of the pair:
      // own 0.3 and other 0.2 give 0.1; otherwise 0.
      lune.midpoint_intrusion = *nearest_other < own ? own - *nearest_other : 0.0;
    }
    lunes.push_back(std::move(lune));
  }
  return lunes;
}

NavigatorReport run_navigator(const CategoryLayer& layer, std::span<const SphericalPoint> points,
                              std::span<const std::string> labels, double evr, const NavigatorConfig& config) {
  NavigatorReport report;
  // Each report reads the layer independently; the fixed order only decides which contract failure
  // is raised first.
  report.antipodal = collect_antipodal_reports(layer, points, labels, config.antipodal_radius);
  report.coverage = coverage_report(layer, config.coverage_samples);
  report.voronoi = voronoi_report(layer, config.voronoi_samples);
  report.exclusivity = exclusivity_report(layer, config.exclusivity_samples);
  report.curvature = curvature_report(layer, config.curvature_top_n);
  report.lunes = lune_reports(layer);
  report.num_categories = layer.categories.size();
  report.num_items = points.size();
  report.explained_variance_ratio = evr;
  return report;
}

}  // namespace zelvorin::pipeline::navigator
