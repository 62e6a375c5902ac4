#include "pipeline/layer/bridges.hpp"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/coords.hpp"
#include "core/directions.hpp"
#include "core/row_length.hpp"
#include "embed/linalg/panel_matrix.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"

namespace zelvorin::pipeline {

namespace {

using Matrix = std::vector<std::vector<double>>;

double affinity(std::span<const double> embedding, const CategorySummary& category) {
  auto cosine = coords::cosine_similarity(embedding, category.mean_embedding);
  if (!cosine) {
    contract_failure(text::format("centroid and member share fixed embedding dimensionality: {}",
                                  cosine.error().message()));
  }
  return *cosine;
}

// Sum of squares from +0 in element order, as cosine_similarity forms a squared length.
double squared_length(std::span<const double> v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return sum;
}

// The categories' mean embeddings as the rows of a panel matrix, with their squared lengths: one
// pass over a member gives its dot product with every mean at once, each summed over the elements
// in order, so every affinity equals `affinity`'s to the bit. The panel's sums start from -0 and a
// sum from +0 is never -0, so adding +0 to each gives the same zero too. Means of unequal lengths are not
// packed, and members of another length go through `affinity`, which reports them.
class Means {
 public:
  explicit Means(std::span<const CategorySummary> categories)
      : dim_(categories.empty() ? 0 : categories.front().mean_embedding.size()),
        packed_(std::all_of(categories.begin(), categories.end(),
                            [&](const CategorySummary& c) { return c.mean_embedding.size() == dim_; })),
        means_(packed_ ? categories.size() : 0, dim_),
        squared_(categories.size()) {
    if (!packed_) return;
    for (std::size_t t = 0; t < categories.size(); ++t) {
      const std::vector<double>& mean = categories[t].mean_embedding;
      for (std::size_t j = 0; j < dim_; ++j) means_.at(t, j) = mean[j];
      squared_[t] = squared_length(mean);
    }
  }

  // Every category's affinity for a member of category s; those `affinity` takes one by one
  // come in its scan's order, the source first, so a broken input fails as the scan would.
  void affinities(std::span<const double> embedding, std::size_t s, std::span<const CategorySummary> categories,
                  std::span<double> out) const {
    if (!packed_ || embedding.size() != dim_) {
      out[s] = affinity(embedding, categories[s]);
      for (std::size_t t = 0; t < categories.size(); ++t) {
        if (t != s) out[t] = affinity(embedding, categories[t]);
      }
      return;
    }
    const double norm = squared_length(embedding);
    for (std::size_t p = 0; p < means_.panels(); ++p) means_.multiply_panel(p, embedding, out);
    const bool member_holds = core::plain_sum_holds(norm);
    for (std::size_t t = 0; t < categories.size(); ++t) {
      // Squares that overflowed or underflowed are measured again at their own scale by `affinity`.
      out[t] = member_holds && core::plain_sum_holds(squared_[t])
                   ? coords::cosine_from_sums(out[t] + 0.0, norm, squared_[t])
                   : affinity(embedding, categories[t]);
    }
  }

 private:
  std::size_t dim_;
  bool packed_;
  embed::linalg::PanelMatrix means_;
  std::vector<double> squared_;
};

// Harmonic mean of the two affinities, 0 when their sum is too small to divide by.
double harmonic_mean(double a_s, double a_t) {
  if (a_s + a_t > std::numeric_limits<double>::epsilon()) return 2 * a_s * a_t / (a_s + a_t);
  return 0;
}

// The bridge items of members [first, last) of one source category, in member then target order.
std::vector<BridgeItem> candidates_of(std::size_t s, std::size_t first, std::size_t last,
                                      std::span<const CategorySummary> categories, const Means& means,
                                      std::span<const std::vector<double>> embeddings, const SpatialQuality& quality) {
  const double q = quality.bridge_threshold;
  std::vector<BridgeItem> found;
  std::vector<double> affinities(categories.size());
  const std::vector<std::size_t>& members = categories[s].member_indices;
  for (std::size_t k = first; k < last; ++k) {
    const std::size_t m = members[k];
    if (m >= embeddings.size()) {
      contract_failure(text::format("bridge member index {} beyond {} embeddings", m, embeddings.size()));
    }
    const std::vector<double>& embedding = embeddings[m];
    means.affinities(embedding, s, categories, affinities);
    const double a_s = affinities[s];
    for (std::size_t t = 0; t < categories.size(); ++t) {
      if (t == s) continue;
      const double a_t = affinities[t];
      if (!(a_t > q * a_s && a_s > 0 && a_t > 0)) continue;
      found.push_back(BridgeItem{
          .item_index = m,
          .source_category = s,
          .target_category = t,
          .affinity_to_source = a_s,
          .affinity_to_target = a_t,
          .bridge_strength = harmonic_mean(a_s, a_t) * territorial_factor(quality, s, t),
          .classification = BridgeClassification::Weak,
          .relation = std::nullopt,
      });
    }
  }
  return found;
}

// Members tested at a time: enough that a slice outweighs its scheduling, few enough that a
// handful of large categories still spread over every thread.
constexpr std::size_t kMembersPerSlice = 64;

// Every member of every category tested against every other category. The members are cut
// into slices, source by source, and the slices run side by side, each into its own slot;
// gathering the slots in order gives every pair's list in detection order, and the failure a
// serial pass would meet first is the one reported.
BridgeMap find_candidates(std::span<const CategorySummary> categories, std::span<const std::vector<double>> embeddings,
                          const SpatialQuality& quality) {
  const std::size_t n = categories.size();
  struct Slice {
    std::size_t source, first, last;
  };
  std::vector<Slice> slices;
  std::size_t members = 0;
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t size = categories[s].member_indices.size();
    members += size;
    for (std::size_t first = 0; first < size; first += kMembersPerSlice) {
      slices.push_back({s, first, std::min(size, first + kMembersPerSlice)});
    }
  }
  std::vector<std::vector<BridgeItem>> per_slice(slices.size());
  const std::size_t dimension = embeddings.empty() ? 0 : embeddings.front().size();
  const Means means(categories);
  parallel::for_slots(slices.size(), 1, members * n * (dimension + 1), [&](std::size_t k) {
    per_slice[k] =
        candidates_of(slices[k].source, slices[k].first, slices[k].last, categories, means, embeddings, quality);
  });

  BridgeMap bridges;
  for (std::vector<BridgeItem>& items : per_slice) {
    for (BridgeItem& item : items) bridges[{item.source_category, item.target_category}].push_back(std::move(item));
  }
  return bridges;
}

// The upper median of all strengths under the total order; 0 without bridges.
double median_strength(const BridgeMap& bridges) {
  std::vector<double> strengths;
  for (const auto& [pair, items] : bridges) {
    for (const BridgeItem& item : items) strengths.push_back(item.bridge_strength);
  }
  if (strengths.empty()) return 0;
  std::sort(strengths.begin(), strengths.end(), TotalLess{});
  return strengths[strengths.size() / 2];
}

// Territory first: a pair of crowded caps makes an overlap artifact however strong the bridge.
void classify(BridgeMap& bridges, const SpatialQuality& quality, const BridgeConfig& config) {
  const double median = median_strength(bridges);
  for (auto& [pair, items] : bridges) {
    const double tf = territorial_factor(quality, pair.first, pair.second);
    for (BridgeItem& item : items) {
      if (tf < config.overlap_artifact_territorial) {
        item.classification = BridgeClassification::OverlapArtifact;
      } else if (item.bridge_strength >= median) {
        item.classification = BridgeClassification::Genuine;
      } else {
        item.classification = BridgeClassification::Weak;
      }
    }
  }
}

CategoryEdge make_edge(std::size_t s, std::size_t t, double distance, const BridgeMap& bridges,
                       const SpatialQuality& quality) {
  CategoryEdge edge{.target = t, .distance = distance};
  if (const auto found = bridges.find({s, t}); found != bridges.end() && !found->second.empty()) {
    const std::vector<BridgeItem>& items = found->second;
    double sum = 0;
    for (const BridgeItem& item : items) sum += item.bridge_strength;
    edge.bridge_count = items.size();
    edge.max_strength = items.front().bridge_strength;
    edge.mean_strength = sum / static_cast<double>(items.size());
  }
  const double v = voronoi_neighbours(quality, s, t) ? 0.8 : 1.0;
  edge.weight = v * distance / (static_cast<double>(edge.bridge_count) * edge.mean_strength + 1);
  return edge;
}

}  // namespace

std::pair<std::vector<std::vector<CategoryEdge>>, BridgeMap> detect_bridges(
    std::span<const CategorySummary> categories, std::span<const std::vector<double>> embeddings,
    const SpatialQuality& quality, const PipelineConfig& config) {
  const std::size_t n = categories.size();
  BridgeMap bridges = find_candidates(categories, embeddings, quality);
  if (quality.evr >= config.bridges.min_evr_for_classification) classify(bridges, quality, config.bridges);
  for (auto& [pair, items] : bridges) {
    std::stable_sort(items.begin(), items.end(), [](const BridgeItem& a, const BridgeItem& b) {
      return total_greater(a.bridge_strength, b.bridge_strength);
    });
  }

  // Each category's edges go into its own slot. A pair's angle is taken once, from the lower
  // index's centroid to the higher's, and serves both ends. Sorting (weight key, target) pairs
  // is the stable sort by weight of edges listed in target order.
  std::vector<SphericalPoint> centroids;
  centroids.reserve(n);
  for (const CategorySummary& c : categories) centroids.push_back(c.centroid);
  const core::PairAngles distances(core::unit_directions(centroids));
  std::vector<std::vector<CategoryEdge>> adjacency(n);
  parallel::for_blocks(n, 1, n * n * 16, [&](std::size_t begin, std::size_t end) {
    std::vector<CategoryEdge> unsorted;
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    for (std::size_t s = begin; s < end; ++s) {
      unsorted.clear();
      order.clear();
      for (std::size_t t = 0; t < n; ++t) {
        if (t == s) continue;
        unsorted.push_back(make_edge(s, t, s < t ? distances(s, t) : distances(t, s), bridges, quality));
        order.emplace_back(total_order_key(unsorted.back().weight), order.size());
      }
      std::sort(order.begin(), order.end());
      std::vector<CategoryEdge>& edges = adjacency[s];
      edges.reserve(order.size());
      for (const auto& [key, k] : order) edges.push_back(unsorted[k]);
    }
  });
  return {std::move(adjacency), std::move(bridges)};
}

void weight_bridges(SpatialQuality& quality, const std::vector<std::vector<CategoryEdge>>& adjacency) {
  const std::size_t n = quality.exclusivity.size();
  require(adjacency.size() <= n,
          text::format("bridge weights of {} categories given {} edge lists", n, adjacency.size()));
  Matrix weights(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < adjacency.size(); ++i) {
    for (const CategoryEdge& edge : adjacency[i]) {
      if (edge.target >= n) contract_failure(text::format("bridge edge target {} beyond {} categories", edge.target, n));
      if (edge.target == i) continue;  // a category is no bridge to itself
      weights[i][edge.target] = territorial_factor(quality, i, edge.target) * edge.max_strength;
    }
  }
  quality.bridge_weights = std::move(weights);
}

namespace bridges {

void compute_bridge_quality(std::vector<CategorySummary>& categories,
                            const std::vector<std::vector<CategoryEdge>>& adjacency, const SpatialQuality& quality) {
  require(categories.size() == adjacency.size(), "categories and adjacency must have matching length");
  for (std::size_t s = 0; s < categories.size(); ++s) {
    const std::vector<CategoryEdge>& edges = adjacency[s];
    double sum = 0;
    for (const CategoryEdge& edge : edges) sum += territorial_factor(quality, s, edge.target) * edge.mean_strength;
    categories[s].bridge_quality = edges.empty() ? 0.0 : sum / static_cast<double>(edges.size());
  }
}

}  // namespace bridges

}  // namespace zelvorin::pipeline
