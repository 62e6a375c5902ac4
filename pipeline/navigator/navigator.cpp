#include "pipeline/navigator/navigator.hpp"

#include <algorithm>
#include <array>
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
// the selection keeps the same triples. The excesses compare by their order keys, as the total
// order does but in one integer comparison: the passes offer a third of all excesses.
struct LargerExcess {
  bool operator()(const IndexedTriple& a, const IndexedTriple& b) const {
    const std::uint64_t x = total_order_key(a.excess), y = total_order_key(b.excess);
    if (x != y) return x > y;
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

// A monotone map of order keys onto buckets 0..count − 1: the keys from `first` to `top` in
// slices of equal width, a power of two, at most `most` (two or more) of them; the keys below
// with the first and those above with the last.
class KeySlices {
 public:
  KeySlices(std::uint64_t first, std::uint64_t top, std::size_t most) : first_(first) {
    const std::uint64_t span = top > first ? top - first : 0;
    while ((span >> shift_) >= most) ++shift_;
    last_ = span >> shift_;
  }

  std::size_t count() const { return static_cast<std::size_t>(last_) + 1; }

  std::size_t operator()(std::uint64_t key) const {
    if (key <= first_) return 0;
    return static_cast<std::size_t>(std::min((key - first_) >> shift_, last_));
  }

 private:
  std::uint64_t first_;
  unsigned shift_ = 0;
  std::uint64_t last_ = 0;
};

// Sorts the keys of one buffer into another in steps that may each run on the pool: every chunk
// of the keys counts its keys into coarse buckets, then every chunk sends its keys out bucket by
// bucket, then every coarse bucket is sorted on its own, by fine buckets, back into the first
// buffer. Buckets are slices of the keys, so they follow their order, and the sorted order of
// integers is unique: however the work is split, and whatever the slices, the result is the
// same; good slices only give small buckets.
class BucketSort {
 public:
  // Readies a sort of m keys, most of which lie from `first` to `top`.
  void plan(std::size_t m, std::uint64_t first, std::uint64_t top) {
    m_ = m;
    coarse_ = KeySlices(first, top, std::clamp<std::size_t>(m / 512, 2, 256));
    chunks_ = std::clamp<std::size_t>(m / 8192, 1, 32);
    slots_.assign(chunks_ * coarse_.count(), 0);
    bounds_.resize(coarse_.count() + 1);
  }

  std::size_t chunks() const { return chunks_; }
  std::size_t buckets() const { return coarse_.count(); }

  void count(std::span<const std::uint64_t> keys, std::size_t chunk) {
    std::size_t* count = slots_.data() + chunk * buckets();
    for (std::size_t k = chunk_begin(chunk); k < chunk_begin(chunk + 1); ++k) ++count[coarse_(keys[k])];
  }

  // Turns the counts into where each chunk's next key of each bucket goes.
  void place() {
    std::size_t total = 0;
    for (std::size_t b = 0; b < buckets(); ++b) {
      bounds_[b] = total;
      for (std::size_t c = 0; c < chunks_; ++c) {
        const std::size_t count = slots_[c * buckets() + b];
        slots_[c * buckets() + b] = total;
        total += count;
      }
    }
    bounds_[buckets()] = total;
  }

  void send(std::span<const std::uint64_t> keys, std::span<std::uint64_t> out, std::size_t chunk) {
    std::size_t* next = slots_.data() + chunk * buckets();
    for (std::size_t k = chunk_begin(chunk); k < chunk_begin(chunk + 1); ++k) out[next[coarse_(keys[k])]++] = keys[k];
  }

  // Coarse bucket b of `sent`, sorted into the same stretch of `out`: sent out by fine buckets,
  // crowded fine buckets sorted on their own, then one pass of insertion over the stretch, in
  // which every key moves only within its fine bucket.
  void sort_bucket(std::span<const std::uint64_t> sent, std::span<std::uint64_t> out, std::size_t b) const {
    const std::size_t begin = bounds_[b], end = bounds_[b + 1];
    const std::span<const std::uint64_t> in = sent.subspan(begin, end - begin);
    std::uint64_t* to = out.data() + begin;
    if (in.size() <= kFewKeys) {
      std::copy(in.begin(), in.end(), to);
    } else {
      const auto [low, high] = std::minmax_element(in.begin(), in.end());
      const KeySlices slice(*low, *high, std::min(in.size(), kMostFine));
      std::array<std::size_t, kMostFine + 1> next;
      std::fill(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(slice.count()) + 1, 0);
      for (std::uint64_t k : in) ++next[slice(k) + 1];
      for (std::size_t f = 1; f <= slice.count(); ++f) next[f] += next[f - 1];
      for (std::uint64_t k : in) to[next[slice(k)]++] = k;
      // next[f] is now where fine bucket f ends.
      std::size_t from = 0;
      for (std::size_t f = 0; f < slice.count(); ++f) {
        if (next[f] - from > kFewKeys) std::sort(to + from, to + next[f]);
        from = next[f];
      }
    }
    for (std::size_t i = 1; i < in.size(); ++i) {
      const std::uint64_t k = to[i];
      std::size_t j = i;
      for (; j > 0 && to[j - 1] > k; --j) to[j] = to[j - 1];
      to[j] = k;
    }
  }

 private:
  static constexpr std::size_t kFewKeys = 32;     // sorted by insertion alone
  static constexpr std::size_t kMostFine = 1024;  // fine buckets of a coarse one, about one key each

  std::size_t chunk_begin(std::size_t c) const { return m_ * c / chunks_; }

  std::size_t m_ = 0;
  KeySlices coarse_{0, 0, 2};
  std::size_t chunks_ = 1;
  std::vector<std::size_t> slots_;   // per chunk and coarse bucket: first the count, then the next place
  std::vector<std::size_t> bounds_;  // where each coarse bucket starts
};

// The curvature passes, one vertex v at a time. The excesses around v are those that
// `spatial::vertex_triangle_excesses` lists, each as it forms them: the triangle (i, j, v) for
// i < j, its sides i-j, j-v and v-i in that order. Every side comes from one table of pair
// angles: the angle from x to y is the angle from y to x to the bit (the cross product is negated
// exactly, the dot product is the same), so j-v and v-i are the table's entries for those pairs.
// Where v is the largest index the excess is also the triple (i, j, v)'s
// (`spatial::triangle_excess` of the three centroids in index order), so the triples are offered
// from the same values rather than worked out a fourth time.
//
// Vertex v's rows i are filled, each into its own stretch of v's profile and its own triple
// selection, while one task sums the sorted profile of vertex v − 1 in order; then v's profile is
// sorted. From 128 categories every step runs on the pool, which only decides where each piece
// runs, so nothing depends on the schedule. Two profiles are held at a time.
class CurvaturePasses {
 public:
  CurvaturePasses(std::span<const SphericalPoint> centroids, std::size_t top_n)
      : n_(centroids.size()),
        sides_(core::unit_directions(centroids)),
        toward_(n_),
        offsets_(n_),
        row_low_(n_),
        row_high_(n_),
        rows_(top_n == 0 ? 0 : n_, TripleSelection(top_n)) {
    for (std::vector<std::uint64_t>& buffer : buffers_) buffer.resize(n_ < 3 ? 0 : (n_ - 1) * (n_ - 2) / 2);
  }

  // Every vertex's profile, in vertex order.
  std::vector<VertexProfile> profiles() {
    std::vector<VertexProfile> out(n_);
    const bool on_pool = n_ >= spatial::kParallelThreshold;
    // Vertex v's profile is filled into one buffer, sent by coarse buckets into the other and
    // sorted back; it is summed from there while the next vertex fills the other.
    std::vector<std::uint64_t>* sorted = &buffers_[0];
    std::vector<std::uint64_t>* filled = &buffers_[1];
    for (std::size_t v = 0; v <= n_; ++v) {
      // Item 0 sums vertex v − 1, item r ≥ 1 fills row n − r of vertex v: the long rows come
      // last, where the pool balances them.
      if (v < n_) start(v);
      parallel::for_each_index(n_ + 1, on_pool, [&](std::size_t item) {
        if (item == 0) {
          if (v > 0) out[v - 1] = summed(*sorted);
        } else if (v < n_) {
          fill_row(v, n_ - item, *filled);
        }
      });
      if (v == n_) break;
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (std::size_t i = 0; i < n_; ++i) {
        lo = std::min(lo, row_low_[i]);
        hi = std::max(hi, row_high_[i]);
      }
      sort_.plan(filled->size(), total_order_key(lo), total_order_key(hi));
      parallel::for_each_index(sort_.chunks(), on_pool, [&](std::size_t c) { sort_.count(*filled, c); });
      sort_.place();
      parallel::for_each_index(sort_.chunks(), on_pool, [&](std::size_t c) { sort_.send(*filled, *sorted, c); });
      parallel::for_each_index(sort_.buckets(), on_pool, [&](std::size_t b) { sort_.sort_bucket(*sorted, *filled, b); });
      std::swap(sorted, filled);
    }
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
  // The angles to v and where each row's stretch of v's profile begins.
  void start(std::size_t v) {
    for (std::size_t x = 0; x < n_; ++x) {
      if (x != v) toward_[x] = x < v ? sides_(x, v) : sides_(v, x);
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      offsets_[i] = total;
      if (i != v) total += n_ - 1 - i - (i < v ? 1 : 0);
    }
  }

  // Row i's excesses as keys, and the smallest and largest of its finite ones.
  void fill_row(std::size_t v, std::size_t i, std::vector<std::uint64_t>& profile) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    if (i != v) {
      const std::span<const double> side = sides_.row(i);  // side[j - i - 1] is the angle i-j
      std::uint64_t* out = profile.data() + offsets_[i];
      const bool offers = !rows_.empty();
      for (std::size_t j = i + 1; j < n_; ++j) {
        if (j == v) continue;
        const double e = spatial::excess_from_sides(side[j - i - 1], toward_[j], toward_[i]);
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

  // A sorted profile summed in ascending order, its first and its last.
  static VertexProfile summed(std::span<const std::uint64_t> sorted) {
    VertexProfile out;
    for (std::uint64_t k : sorted) out.sum += from_total_order_key(k);
    out.min = from_total_order_key(sorted.front());
    out.max = from_total_order_key(sorted.back());
    return out;
  }

  std::size_t n_;
  core::PairAngles sides_;
  std::vector<double> toward_;  // per point x, the angle x-v
  std::vector<std::size_t> offsets_;
  std::vector<double> row_low_;   // per row, its smallest finite excess
  std::vector<double> row_high_;  // and its largest
  std::vector<std::uint64_t> buffers_[2];  // profiles as order keys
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

// The lune of the bridged pair a < b; `dots` is scratch of one slot per category.
LuneReport lune_of(const CategoryLayer& layer, std::size_t a, std::size_t b, std::span<const core::Vec3> directions,
                   std::vector<double>& dots) {
  LuneReport lune;
  lune.category_a = name_of(layer, a);
  lune.category_b = name_of(layer, b);
  // A bridge leans towards the category it has the larger affinity to; `towards_target`
  // counts the pair's category that is the bridge list's target.
  auto count = [&](std::size_t source, std::size_t target, std::size_t& towards_source, std::size_t& towards_target) {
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
  const core::Vec3 mid(
      coords::unit_direction(coords::slerp(layer.categories[a].centroid, layer.categories[b].centroid, 0.5)));
  if (const std::optional<double> nearest_other = nearest_third(mid, directions, a, b, dots)) {
    const double own = std::min(core::angle_between(mid, directions[a]), core::angle_between(mid, directions[b]));
    lune.midpoint_intrusion = *nearest_other < own ? own - *nearest_other : 0.0;
  }
  return lune;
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
    const std::vector<VertexProfile> profiles = passes.profiles();
    for (std::size_t i = 0; i < n; ++i) {
      const VertexProfile& p = profiles[i];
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
  // A pair beyond the category list breaks the contract before any lune is formed; then each pair
  // fills its own slot, so the pairs may run in any order.
  for (const auto& pair : pairs) (void)name_of(layer, pair.second);
  std::vector<LuneReport> lunes(pairs.size());
  const double work = static_cast<double>(pairs.size()) * static_cast<double>(n);
  for_blocks(pairs.size(), 1, work_of(work), [&](std::size_t begin, std::size_t end) {
    std::vector<double> dots(n);
    for (std::size_t k = begin; k < end; ++k) lunes[k] = lune_of(layer, pairs[k].first, pairs[k].second, directions, dots);
  });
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
