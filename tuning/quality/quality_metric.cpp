/*
 * Computes the quality metrics a pipeline can be scored by: plain functions over bridges, spatial
 * quality, a neighbour graph and centroids, each giving a value in [0, 1]. Thin metric classes
 * pull those inputs from the pipeline. The position- and category-based metrics read a MetricTable
 * of item positions and category indices, which metric_table gets from the pipeline by handing it
 * build_metric_table. Neighbour edges come from an exact all-pairs search below
 * kExactNeighbourLimit items and from an approximate ANN forest otherwise. CompositeMetric keeps
 * the positively weighted parts, normalises their weights to sum to 1 and scores the clamped
 * weighted sum.
 */
#include "tuning/quality/quality_metric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/coords.hpp"
#include "core/vec3.hpp"
#include "embed/ann.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"

namespace zelvorin::quality_metric {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

double clamp_unit(double x) { return std::clamp(x, 0.0, 1.0); }

std::size_t category_count(const Pipeline& pipeline) { return pipeline.layer().categories.size(); }

// Each item's k nearest others by angle, nearest first, ties to the lower index.
std::vector<std::vector<std::size_t>> exact_neighbours(std::span<const core::SphericalPoint> positions,
                                                       std::size_t k) {
  const std::size_t n = positions.size();
  // Each direction once: the angle between two of them is angular_distance's, to the bit, without
  // recomputing both directions' sines and cosines for every pair.
  std::vector<core::Vec3> directions;
  directions.reserve(n);
  for (const core::SphericalPoint& p : positions) directions.emplace_back(coords::unit_direction(p));
  std::vector<std::vector<std::size_t>> lists(n);
  // Each iteration writes only lists[i] for its own i and reuses a scratch vector local to its
  // block, so blocks share nothing mutable.
  parallel::for_blocks(n, 16, n * n, [&](std::size_t begin, std::size_t end) {
    std::vector<std::pair<std::size_t, double>> others;
    others.reserve(n);
    for (std::size_t i = begin; i < end; ++i) {
      others.clear();
      for (std::size_t j = 0; j < n; ++j) {
        // The item itself is excluded, so a list holds at most n - 1 entries.
        if (j != i) others.emplace_back(j, core::angle_between(directions[i], directions[j]));
      }
      // Distance in total order, then index: the prefix of a stable ascending sort.
      const auto nearer = [](const auto& x, const auto& y) {
        if (total_less(x.second, y.second)) return true;
        if (total_less(y.second, x.second)) return false;
        return x.first < y.first;
      };
      // partial_sort orders only the first keep entries, which is all the list needs.
      const std::size_t keep = std::min(k, others.size());
      std::partial_sort(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(keep), others.end(), nearer);
      lists[i].reserve(keep);
      for (std::size_t t = 0; t < keep; ++t) lists[i].push_back(others[t].first);
    }
  });
  return lists;
}

// Converts positions to Cartesian rows and asks the forest, built with the default config, for
// each item's k neighbours; these lists may differ from the exact ones.
std::vector<std::vector<std::size_t>> forest_neighbours(std::span<const core::SphericalPoint> positions,
                                                        std::size_t k) {
  std::vector<std::vector<double>> rows;
  rows.reserve(positions.size());
  for (const core::SphericalPoint& p : positions) {
    const core::CartesianPoint c = coords::spherical_to_cartesian(p);
    rows.push_back({c.x, c.y, c.z});
  }
  const embed::AnnIndex forest = embed::AnnIndex::build(rows, embed::kDefaultAnnConfig);
  std::vector<std::vector<std::size_t>> lists(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (const embed::AnnHit& hit : forest.neighbors_of(i, k)) lists[i].push_back(hit.first);
  }
  return lists;
}

std::unique_ptr<QualityMetric> boxed(CompositeMetric metric) {
  return std::make_unique<CompositeMetric>(std::move(metric));
}

}  // namespace

// ---- the rules over plain inputs --------------------------------------------------------------

double bridge_coherence(const pipeline::BridgeMap& bridges) {
  // Counts every bridge item over all category pairs, with genuine items counted separately.
  std::size_t total = 0;
  std::size_t genuine = 0;
  for (const auto& [pair, items] : bridges) {
    total += items.size();
    for (const pipeline::BridgeItem& item : items) {
      if (item.classification == pipeline::BridgeClassification::Genuine) ++genuine;
    }
  }
  // No bridges at all scores 1, and bridges with none genuine score 0.5; otherwise the score is
  // the genuine share, e.g. 3 of 4 gives 0.75.
  if (total == 0) return 1.0;
  if (genuine == 0) return 0.5;
  return static_cast<double>(genuine) / static_cast<double>(total);
}

double bridge_diversity(const pipeline::BridgeMap& bridges, std::size_t n_categories) {
  // Fewer than two categories have no pairs to join, so the score is 1; with pairs but no bridges
  // it is 0.
  if (n_categories < 2) return 1.0;
  if (bridges.empty()) return 0.0;
  std::set<std::pair<std::size_t, std::size_t>> joined;
  for (const auto& [pair, items] : bridges) {
    const bool genuine = std::any_of(items.begin(), items.end(), [](const pipeline::BridgeItem& item) {
      return item.classification == pipeline::BridgeClassification::Genuine;
    });
    // The key is stored min-first, so (a, b) and (b, a) count as one pair.
    if (genuine) joined.emplace(std::min(pair.first, pair.second), std::max(pair.first, pair.second));
  }
  const std::size_t pairs = n_categories * (n_categories - 1) / 2;
  // Example: 4 categories make 6 pairs, and genuine bridges on 3 distinct pairs give 0.5.
  return std::min(1.0, static_cast<double>(joined.size()) / static_cast<double>(pairs));
}

double territorial_health(const pipeline::SpatialQuality& quality, std::size_t n_categories) {
  if (n_categories < 2) return 1.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n_categories; ++i) {
    // Every unordered pair i < j once; e.g. 3 categories average 3 factors.
    for (std::size_t j = i + 1; j < n_categories; ++j) sum += pipeline::territorial_factor(quality, i, j);
  }
  const std::size_t pairs = n_categories * (n_categories - 1) / 2;
  return clamp_unit(sum / static_cast<double>(pairs));
}

std::vector<std::pair<std::size_t, std::size_t>> neighbour_edges(std::span<const core::SphericalPoint> positions,
                                                                 std::size_t k_neighbors) {
  const std::size_t n = positions.size();
  if (n < 2) return {};
  // k is held in [1, n - 1]: k_neighbors 0 still asks for one neighbour, and 15 on 5 items asks
  // for 4.
  const std::size_t k = std::max<std::size_t>(std::min(k_neighbors, n - 1), 1);
  const auto lists = n < kExactNeighbourLimit ? exact_neighbours(positions, k) : forest_neighbours(positions, k);
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  edges.reserve(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    // Stored min-first, so the sort and unique below merge an edge found from either end.
    for (std::size_t j : lists[i]) edges.emplace_back(std::min(i, j), std::max(i, j));
  }
  // An edge found from both ends counts once.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

double graph_modularity(const MetricTable& table, std::size_t n_categories, std::size_t k_neighbors) {
  if (n_categories <= 1) return 1.0;
  const std::size_t n = table.positions.size();
  if (n <= 1) return 1.0;
  const auto edges = neighbour_edges(table.positions, k_neighbors);
  // No edges gives 0.
  if (edges.empty()) return 0.0;
  std::vector<std::size_t> degree(n, 0);
  for (const auto& [i, j] : edges) {
    ++degree[i];
    ++degree[j];
  }
  // Items past the end of category_indices, or with no category, add to neither degree_sum nor
  // internal, though their edges still count in m.
  const auto category_of = [&](std::size_t item) -> std::optional<std::size_t> {
    return item < table.category_indices.size() ? table.category_indices[item] : std::nullopt;
  };
  std::vector<std::size_t> degree_sum(n_categories, 0);
  std::vector<std::size_t> internal(n_categories, 0);
  for (std::size_t item = 0; item < n; ++item) {
    if (const auto c = category_of(item)) degree_sum[*c] += degree[item];
  }
  for (const auto& [i, j] : edges) {
    const auto ci = category_of(i);
    if (ci && ci == category_of(j)) ++internal[*ci];
  }
  const double m = static_cast<double>(edges.size());
  // This is the modularity sum of internal/m − (degree share)². Example: 2 categories and 4 edges,
  // all internal, each category with 2 edges and degree sum 4, give 2/4 − (4/8)² = 0.25 per
  // category, so q = 0.5.
  double q = 0.0;
  for (std::size_t c = 0; c < n_categories; ++c) {
    const double share = static_cast<double>(degree_sum[c]) / (2.0 * m);
    q += static_cast<double>(internal[c]) / m - share * share;
  }
  // Negative modularity clamps to 0.
  return clamp_unit(q);
}

double cluster_silhouette(const MetricTable& table, std::span<const core::SphericalPoint> centroids) {
  // For each categorised item, a is the angle to its own centroid and b the angle to the nearest
  // other centroid. The item scores s = (b − a)/max(a, b), and the mean s is mapped from [-1, 1]
  // to [0, 1]. Example: a = 0.2 and b = 0.8 give s = 0.75, which maps to 0.875 alone.
  if (centroids.size() <= 1 || table.positions.size() <= 1) return 1.0;
  double sum = 0.0;
  std::size_t scored = 0;
  // Reads stop at the shorter of the two tables.
  const std::size_t n = std::min(table.positions.size(), table.category_indices.size());
  for (std::size_t item = 0; item < n; ++item) {
    const auto c = table.category_indices[item];
    if (!c) continue;
    const core::SphericalPoint& p = table.positions[item];
    // An item on its own centroid is scored too: the guard below makes it 1 when another
    // centroid lies apart and 0 when the layout has collapsed onto one point, which must
    // not pass for a perfect clustering.
    const double a = coords::angular_distance(p, centroids[*c]);
    double b = std::numeric_limits<double>::infinity();
    for (std::size_t other = 0; other < centroids.size(); ++other) {
      if (other == *c) continue;
      const double d = coords::angular_distance(p, centroids[other]);
      if (d < b) b = d;
    }
    // b stays infinite when no other centroid gave a smaller distance, e.g. when every distance is
    // NaN; such an item is skipped.
    if (!std::isfinite(b)) continue;
    sum += (b - a) / std::max({a, b, kEpsilon});
    ++scored;
  }
  // If no item was scored, the result is 1, as in the guards above.
  if (scored == 0) return 1.0;
  return clamp_unit((sum / static_cast<double>(scored) + 1.0) * 0.5);
}

// ---- the metric table ---------------------------------------------------------------------------

MetricTable build_metric_table(const Pipeline& pipeline) {
  // One position per id, in ids() order, with a zero point for an id the index lacks. There is one
  // category index per label, nullopt for a label missing from name_index. The two vectors are
  // filled from separate sources, so readers bound each access by that vector's own length.
  MetricTable table;
  table.positions.reserve(pipeline.ids().size());
  for (const std::string& id : pipeline.ids()) {
    const index::IndexedItem* item = pipeline.index().get(id);
    table.positions.push_back(item ? item->position : core::SphericalPoint{0, 0, 0});
  }
  const auto& names = pipeline.layer().name_index;
  table.category_indices.reserve(pipeline.categories().size());
  for (const std::string& label : pipeline.categories()) {
    const auto found = names.find(label);
    table.category_indices.push_back(found == names.end() ? std::nullopt : std::optional(found->second));
  }
  return table;
}

const MetricTable& metric_table(const Pipeline& pipeline) { return pipeline.metric_table(build_metric_table); }

// ---- the metrics ------------------------------------------------------------------------------

double BridgeCoherence::score(const Pipeline& pipeline) const { return bridge_coherence(pipeline.layer().bridges); }

double BridgeDiversity::score(const Pipeline& pipeline) const {
  return bridge_diversity(pipeline.layer().bridges, category_count(pipeline));
}

double GraphModularity::score(const Pipeline& pipeline) const {
  const std::size_t n_categories = category_count(pipeline);
  if (n_categories <= 1) return 1.0;  // before the table, which a single category never needs
  return graph_modularity(metric_table(pipeline), n_categories, k_neighbors_);
}

double ClusterSilhouette::score(const Pipeline& pipeline) const {
  const auto& categories = pipeline.layer().categories;
  // The same single-category shortcut as in GraphModularity, taken before the table is built.
  if (categories.size() <= 1) return 1.0;
  std::vector<core::SphericalPoint> centroids;
  centroids.reserve(categories.size());
  for (const pipeline::CategorySummary& c : categories) centroids.push_back(c.centroid);
  return cluster_silhouette(metric_table(pipeline), centroids);
}

double TerritorialHealth::score(const Pipeline& pipeline) const {
  return territorial_health(pipeline.layer().spatial_quality, category_count(pipeline));
}

CompositeMetric::CompositeMetric(std::string name, std::vector<Part> parts) : name_(std::move(name)) {
  // `!(w > 0)` also drops NaN.
  std::erase_if(parts, [](const Part& part) { return !(part.second > 0.0); });
  double total = 0.0;
  for (const Part& part : parts) total += part.second;
  // If no positive weight is left, parts_ stays empty and evaluate returns no components and a
  // score of 0.
  if (!(total > 0.0)) return;
  // Example: weights 0.3, 0.3 and -1 keep two parts at 0.5 each.
  for (Part& part : parts) part.second /= total;
  parts_ = std::move(parts);
}

double CompositeMetric::score(const Pipeline& pipeline) const { return evaluate(pipeline).score; }

QualityBreakdown CompositeMetric::evaluate(const Pipeline& pipeline) const {
  QualityBreakdown breakdown;
  double sum = 0.0;
  for (const auto& [metric, weight] : parts_) {
    // Parts score in parts_ order and the components follow it; the weights are already
    // normalised, so the sum needs no division.
    const double value = metric->score(pipeline);
    breakdown.components.push_back({std::string(metric->name()), weight, value});
    sum += weight * value;
  }
  breakdown.score = clamp_unit(sum);
  return breakdown;
}

CompositeMetric default_composite() {
  std::vector<CompositeMetric::Part> parts;
  // These weights sum to 1, so normalisation leaves them at their stated values up to rounding.
  parts.emplace_back(std::make_unique<BridgeDiversity>(), 0.3);
  parts.emplace_back(std::make_unique<TerritorialHealth>(), 0.25);
  parts.emplace_back(std::make_unique<ClusterSilhouette>(), 0.25);
  parts.emplace_back(std::make_unique<GraphModularity>(15), 0.2);
  return CompositeMetric("default_composite", std::move(parts));
}

CompositeMetric connectivity_composite() {
  std::vector<CompositeMetric::Part> parts;
  parts.emplace_back(std::make_unique<GraphModularity>(15), 0.4);
  parts.emplace_back(std::make_unique<BridgeDiversity>(), 0.35);
  parts.emplace_back(std::make_unique<TerritorialHealth>(), 0.25);
  return CompositeMetric("connectivity_composite", std::move(parts));
}

// Each call returns a new instance; a name not listed here returns nullptr, which callers must
// check.
std::unique_ptr<QualityMetric> metric_by_name(std::string_view name) {
  if (name == "bridge_coherence") return std::make_unique<BridgeCoherence>();
  if (name == "bridge_diversity") return std::make_unique<BridgeDiversity>();
  if (name == "graph_modularity") return std::make_unique<GraphModularity>(15);
  if (name == "cluster_silhouette") return std::make_unique<ClusterSilhouette>();
  if (name == "territorial_health") return std::make_unique<TerritorialHealth>();
  if (name == "default_composite") return boxed(default_composite());
  if (name == "connectivity_composite") return boxed(connectivity_composite());
  return nullptr;
}

}  // namespace zelvorin::quality_metric
