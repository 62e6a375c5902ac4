#include "pipeline/navigator/navigator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/directions.hpp"
#include "core/vec3.hpp"
#include "pipeline/layer/category.hpp"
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
using parallel::kParallelWork;
using spatial::cap_area;

constexpr double kAreaFloor = 1e-15;

using category::Caps;
using category::caps_of;

// Inner-loop steps of a pass, for the pool's serial cut-off; saturates rather than wraps.
std::size_t work_of(double steps) { return saturating_cast<std::size_t>(steps); }

const std::string& name_of(const CategoryLayer& layer, std::size_t category) {
  require(category < layer.categories.size(), "category index out of range");
  return layer.categories[category].name;
}

std::size_t bridge_count(const CategoryLayer& layer, std::size_t a, std::size_t b) {
  auto it = layer.bridges.find({a, b});
  return it == layer.bridges.end() ? 0 : it->second.size();
}

// The hits around one antipode before labels are attached: (item, distance), nearest first.
struct AntipodalHits {
  std::vector<std::pair<std::size_t, double>> items;
  double coherence = 0;
};

// The most frequent label; between equally frequent labels, the one met first in `items`.
std::optional<std::string> dominant_label(const std::vector<AntipodalItem>& items) {
  if (items.empty()) return std::nullopt;
  std::unordered_map<std::string_view, std::size_t> slot_of;
  std::vector<std::size_t> counts;  // per label, in order of first appearance
  std::vector<std::string_view> order;
  for (const AntipodalItem& item : items) {
    auto [it, fresh] = slot_of.try_emplace(item.label, counts.size());
    if (fresh) {
      counts.push_back(0);
      order.push_back(item.label);
    }
    ++counts[it->second];
  }
  std::size_t best = 0;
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
    if (total_greater(a.excess, b.excess)) return true;
    if (total_greater(b.excess, a.excess)) return false;
    if (a.i != b.i) return a.i < b.i;
    if (a.j != b.j) return a.j < b.j;
    return a.k < b.k;
  }
};

using TripleSelection = TopK<IndexedTriple, LargerExcess>;

// A category's profile: the sum of its sorted excesses taken in ascending order, the first and
// the last; the mean is the sum over the count.
struct VertexProfile {
  double sum = 0;
  double min = 0;
  double max = 0;
};

// Sorts keys on the pool: each chunk of them counts its keys into buckets, the keys go out bucket
// by bucket into a second buffer, and every bucket is sorted on its own. A bucket is a slice of
// the values' range, so buckets follow the order of the keys; the sorted order of integers is
// unique, so it is the same however the work is split.
class BucketSort {
 public:
  // Sorts `keys`, whose finite values lie in [lo, hi], into `scratch`, which it returns.
  std::span<const std::uint64_t> sort(std::span<const std::uint64_t> keys, std::span<std::uint64_t> scratch,
                                      double lo, double hi) {
    const std::size_t m = keys.size();
    const std::size_t buckets = hi > lo ? std::clamp<std::size_t>(m / 32, 1, std::size_t{1} << 14) : 1;
    const std::size_t last = buckets - 1;
    const double scale = static_cast<double>(buckets) / (hi - lo);
    // Not decreasing along the total order: -NaN and everything up to lo first, +NaN and
    // everything from hi last.
    auto bucket_of = [&](std::uint64_t k) -> std::size_t {
      const double x = from_total_order_key(k);
      if (std::isnan(x)) return (k >> 63) != 0 ? last : 0;
      if (!(x > lo)) return 0;
      const double at = (x - lo) * scale;
      return at < static_cast<double>(last) ? static_cast<std::size_t>(at) : last;
    };
    const std::size_t chunks = std::clamp<std::size_t>(m / 32768, 1, 8);
    auto chunk_begin = [&](std::size_t c) { return m * c / chunks; };

    // Per chunk and bucket, first the count, then where the chunk's next key of that bucket goes.
    slots_.assign(chunks * buckets, 0);
    for_blocks(chunks, 1, kParallelWork, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        std::size_t* count = slots_.data() + c * buckets;
        for (std::size_t k = chunk_begin(c); k < chunk_begin(c + 1); ++k) ++count[bucket_of(keys[k])];
      }
    });
    bounds_.resize(buckets + 1);
    std::size_t total = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      bounds_[b] = total;
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t count = slots_[c * buckets + b];
        slots_[c * buckets + b] = total;
        total += count;
      }
    }
    bounds_[buckets] = total;
    for_blocks(chunks, 1, kParallelWork, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        std::size_t* next = slots_.data() + c * buckets;
        for (std::size_t k = chunk_begin(c); k < chunk_begin(c + 1); ++k) scratch[next[bucket_of(keys[k])]++] = keys[k];
      }
    });
    for_blocks(buckets, 1, kParallelWork, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b) std::sort(scratch.begin() + bounds_[b], scratch.begin() + bounds_[b + 1]);
    });
    return scratch;
  }

 private:
  std::vector<std::size_t> slots_;
  std::vector<std::size_t> bounds_;
};

// The curvature passes, one vertex v at a time. The excesses around v are those that
// `spatial::vertex_triangle_excesses` lists, each as it forms them: the triangle (i, j, v) for
// i < j, its sides i-j, j-v and v-i in that order. Where v is the largest index that is also the
// triple (i, j, v)'s excess (`spatial::triangle_excess` of the three centroids in index order),
// so the triples are offered from the same values rather than worked out a fourth time.
//
// From 128 categories the rows i of one vertex run on the pool, each into its own stretch of the
// profile and its own triple selection, and the profile is sorted there too; it is summed in
// order on this thread, so nothing depends on the schedule. One profile is held at a time.
class CurvaturePasses {
 public:
  CurvaturePasses(std::span<const SphericalPoint> centroids, std::size_t top_n)
      : n_(centroids.size()),
        dirs_(core::unit_directions(centroids)),
        sides_(dirs_),
        toward_(n_),
        from_(n_),
        offsets_(n_),
        row_low_(n_),
        row_high_(n_),
        parallel_(n_ >= spatial::kParallelThreshold),
        keys_(n_ < 3 ? 0 : (n_ - 1) * (n_ - 2) / 2),
        scratch_(parallel_ ? keys_.size() : 0),
        rows_(top_n == 0 ? 0 : n_, TripleSelection(top_n)) {}

  VertexProfile profile_of(std::size_t v) {
    for (std::size_t x = 0; x < n_; ++x) {
      toward_[x] = core::angle_between(dirs_[x], dirs_[v]);
      from_[x] = core::angle_between(dirs_[v], dirs_[x]);
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      offsets_[i] = total;
      if (i != v) total += n_ - 1 - i - (i < v ? 1 : 0);
    }
    std::span<const std::uint64_t> sorted = keys_;
    if (parallel_) {
      for_blocks(n_, 1, kParallelWork, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) fill_row(v, i);
      });
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (std::size_t i = 0; i < n_; ++i) {
        lo = std::min(lo, row_low_[i]);
        hi = std::max(hi, row_high_[i]);
      }
      sorted = sort_.sort(keys_, scratch_, lo, hi);
    } else {
      for (std::size_t i = 0; i < n_; ++i) fill_row(v, i);
      std::sort(keys_.begin(), keys_.end());
    }
    VertexProfile out;
    for (std::uint64_t k : sorted) out.sum += from_total_order_key(k);
    out.min = from_total_order_key(sorted.front());
    out.max = from_total_order_key(sorted.back());
    return out;
  }

  // The kept triples, largest first; each row's selection merged in row order.
  std::vector<IndexedTriple> top_triples() && {
    if (rows_.empty()) return {};
    TripleSelection merged(rows_.front().k());
    for (TripleSelection& row : rows_) {
      for (const IndexedTriple& t : row.kept()) merged.offer(t);
      row = TripleSelection(0);
    }
    return std::move(merged).sorted();
  }

 private:
  // Row i's excesses as keys, and the smallest and largest of its finite ones.
  void fill_row(std::size_t v, std::size_t i) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    if (i != v) {
      const std::span<const double> side = sides_.row(i);  // side[j - i - 1] is the angle i-j
      std::uint64_t* out = keys_.data() + offsets_[i];
      const bool offers = !rows_.empty();
      for (std::size_t j = i + 1; j < n_; ++j) {
        if (j == v) continue;
        const double e = spatial::excess_from_sides(side[j - i - 1], toward_[j], from_[i]);
        *out++ = total_order_key(e);
        if (std::isfinite(e)) {
          low = std::min(low, e);
          high = std::max(high, e);
        }
        if (offers && j < v) rows_[i].offer({i, j, v, e});
      }
    }
    row_low_[i] = low;
    row_high_[i] = high;
  }

  std::size_t n_;
  std::vector<core::Vec3> dirs_;
  core::PairAngles sides_;
  std::vector<double> toward_;  // per point x, the angle x-v
  std::vector<double> from_;    // per point x, the angle v-x
  std::vector<std::size_t> offsets_;
  std::vector<double> row_low_;   // per row, its smallest finite excess
  std::vector<double> row_high_;  // and its largest
  bool parallel_;
  std::vector<std::uint64_t> keys_;  // the profile of the vertex at hand, as order keys
  std::vector<std::uint64_t> scratch_;
  BucketSort sort_;
  std::vector<TripleSelection> rows_;  // per first index i
};

// The angle from `mid` to the nearest direction other than a's and b's, as a scan in index order
// finds it: the first angle, then any strictly smaller one; none without a third direction.
// The angle falls as the dot product rises, and neither is off by more than 1e-14 here, so only
// directions whose dot product comes within 1e-9 of the largest can hold the smallest angle, and
// only theirs are taken. A NaN dot product leaves no such order, and then every angle is taken.
std::optional<double> nearest_third(const core::Vec3& mid, std::span<const core::Vec3> directions, std::size_t a,
                                    std::size_t b, std::vector<double>& dots) {
  constexpr double kDotMargin = 1e-9;
  const std::size_t n = directions.size();
  if (n <= 2) return std::nullopt;
  double largest = -std::numeric_limits<double>::infinity();
  bool unordered = false;
  for (std::size_t c = 0; c < n; ++c) {
    dots[c] = core::dot(mid, directions[c]);
    if (c == a || c == b) continue;
    unordered |= std::isnan(dots[c]);
    largest = std::max(largest, dots[c]);
  }
  std::optional<double> nearest;
  for (std::size_t c = 0; c < n; ++c) {
    if (c == a || c == b || (!unordered && dots[c] < largest - kDotMargin)) continue;
    const double d = core::angle_between(mid, directions[c]);
    if (!nearest || d < *nearest) nearest = d;
  }
  return nearest;
}

}  // namespace

SphericalPoint antipode_of(const SphericalPoint& p) { return {p.r, std::fmod(p.theta + kPi, kTwoPi), kPi - p.phi}; }

std::vector<AntipodalReport> collect_antipodal_reports(const CategoryLayer& layer,
                                                       std::span<const SphericalPoint> points,
                                                       std::span<const std::string> labels, double radius) {
  const std::size_t n = layer.categories.size();
  std::vector<AntipodalHits> hits(n);
  // `coords::angular_distance` is the angle between the two directions, so each point's is
  // worked out once. The density around the antipode counts the same distances within the radius.
  const std::vector<core::Vec3> directions = core::unit_directions(points);
  // The distances, the heavy part, go to the pool; labels are attached afterwards in category
  // order, so a missing label fails the same way whatever the schedule.
  for_blocks(n, 1, work_of(static_cast<double>(n) * static_cast<double>(points.size())),
             [&](std::size_t begin, std::size_t end) {
               for (std::size_t c = begin; c < end; ++c) {
                 const SphericalPoint antipode = antipode_of(layer.categories[c].centroid);
                 const core::Vec3 towards(coords::unit_direction(antipode));
                 AntipodalHits& slot = hits[c];
                 for (std::size_t p = 0; p < points.size(); ++p) {
                   const double d = core::angle_between(directions[p], towards);
                   if (d <= radius) slot.items.emplace_back(p, d);
                 }
                 std::stable_sort(slot.items.begin(), slot.items.end(),
                                  [](const auto& a, const auto& b) { return total_less(a.second, b.second); });
                 slot.coherence = spatial::cap_density_of_count(slot.items.size(), points.size(), radius);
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
      if (index >= labels.size()) {
        contract_failure(text::format("label index {} out of range for {} labels", index, labels.size()));
      }
      report.antipodal_items.push_back({labels[index], index, distance});
    }
    hits[c] = {};
    report.dominant_antipodal_category = dominant_label(report.antipodal_items);
  }
  return reports;
}

CoverageAnalysis coverage_report(const CategoryLayer& layer, std::size_t samples) {
  const Caps caps = caps_of(layer.categories);
  CoverageAnalysis analysis;
  analysis.caps.reserve(layer.categories.size());
  for (const CategorySummary& c : layer.categories) {
    analysis.caps.push_back({c.name, c.centroid, c.angular_spread, cap_area(c.angular_spread)});
  }
  analysis.report = spatial::cap_coverage(caps.centroids, caps.half_angles, samples);
  return analysis;
}

VoronoiAnalysis voronoi_report(const CategoryLayer& layer, std::size_t samples) {
  const std::size_t n = layer.categories.size();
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
    record.bridge_count = bridge_count(layer, pair.i, pair.j) + bridge_count(layer, pair.j, pair.i);
    if (record.bridge_count > 0) {
      record.overlap_per_bridge = record.overlap_area / static_cast<double>(record.bridge_count);
    } else {
      record.overlap_per_bridge = record.overlap_area > kAreaFloor ? std::numeric_limits<double>::infinity() : 0.0;
    }
    analysis.overlaps.push_back(std::move(record));
  }
  // Each category samples its own seeded stream, so the categories may run in any order.
  std::vector<double> exclusivity(n);
  const double nd = static_cast<double>(n);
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
  analysis.categories.reserve(n);
  for (std::size_t i = 0; i < n; ++i) analysis.categories.push_back({.category = layer.categories[i].name});
  if (n >= 3) {
    CurvaturePasses passes(caps.centroids, top_n);
    for (std::size_t i = 0; i < n; ++i) {
      const VertexProfile p = passes.profile_of(i);
      CategoryCurvature& profile = analysis.categories[i];
      profile.mean_excess = p.sum / static_cast<double>((n - 1) * (n - 2) / 2);
      profile.min_excess = p.min;
      profile.max_excess = p.max;
    }
    for (const IndexedTriple& t : std::move(passes).top_triples()) {
      analysis.top_curvature_triples.push_back(
          {{name_of(layer, t.i), name_of(layer, t.j), name_of(layer, t.k)}, t.excess});
    }
  }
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
    c.z_score = sigma > kNearZero ? (c.mean_excess - mu) / sigma : 0.0;
    c.relative_range = top > kNearZero ? (c.max_excess - c.min_excess) / top : 0.0;
  }
  return analysis;
}

std::vector<LuneReport> lune_reports(const CategoryLayer& layer) {
  const std::size_t n = layer.categories.size();
  // Only bridged pairs make lunes: take them from the bridge map rather than visit all n² pairs.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto& [key, items] : layer.bridges) {
    if (items.empty() || key.first == key.second) continue;
    pairs.emplace_back(std::min(key.first, key.second), std::max(key.first, key.second));
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  const std::vector<core::Vec3> directions = core::unit_directions(caps_of(layer.categories).centroids);
  std::vector<double> dots(n);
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
    count(a, b, lune.a_leaning_count, lune.b_leaning_count);
    count(b, a, lune.b_leaning_count, lune.a_leaning_count);
    const std::size_t total = lune.a_leaning_count + lune.b_leaning_count + lune.on_bisector_count;
    if (total > 0) {
      const double diff = std::abs(static_cast<double>(lune.a_leaning_count) - static_cast<double>(lune.b_leaning_count));
      lune.asymmetry = diff / static_cast<double>(total);
    }
    const core::Vec3 mid(coords::unit_direction(coords::slerp(layer.categories[a].centroid,
                                                             layer.categories[b].centroid, 0.5)));
    if (const std::optional<double> nearest_other = nearest_third(mid, directions, a, b, dots)) {
      const double own = std::min(core::angle_between(mid, directions[a]), core::angle_between(mid, directions[b]));
      lune.midpoint_intrusion = *nearest_other < own ? own - *nearest_other : 0.0;
    }
    lunes.push_back(std::move(lune));
  }
  return lunes;
}

NavigatorReport run_navigator(const CategoryLayer& layer, std::span<const SphericalPoint> points,
                              std::span<const std::string> labels, double evr, const NavigatorConfig& config) {
  NavigatorReport report;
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
