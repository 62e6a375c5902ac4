#include "embed/ann.hpp"

#include <algorithm>
#include <cmath>

#include "core/row_length.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/random_projection.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"
#include "support/rng.hpp"
#include "support/row_check.hpp"

namespace zelvorin::embed {
namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

using linalg::dot;

// Divides v by its length in place when that length exceeds 2^-52 and returns the length as
// measured; a long row whose squares overflow is divided at its own scale.
core::RowLength normalize_in_place(std::span<double> v) {
  const core::RowLength length = core::row_length(v);
  if (length.value() > kEpsilon) core::divide_by_length(v, length, v);
  return length;
}

void check_config(const AnnConfig& config) {
  require(config.n_trees > 0, "AnnConfig.n_trees must be > 0 (zero trees yields an index that returns no neighbors)");
  require(config.max_leaf_size > 0,
          "AnnConfig.max_leaf_size must be > 0 (zero recurses forever on singleton partitions)");
}

// Flattens rows after checking they are non-empty and of one length; `who` names the caller.
std::vector<double> flatten_checked(std::span<const std::vector<double>> vectors, const char* who) {
  if (vectors.empty()) contract_failure(text::format("{} requires at least one vector", who));
  const std::size_t dim = vectors.front().size();
  if (const auto same = row_check::check_row_lengths(vectors, dim); !same) {
    const row_check::LengthFault& f = same.error();
    contract_failure(text::format("{}: vector {} has dim {}, expected {}", who, f.row, f.actual, f.expected));
  }
  std::vector<double> flat;
  flat.reserve(vectors.size() * dim);
  for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
  return flat;
}

// Builds one tree depth first, left before right, so the generator is consumed in that order.
// An explicit stack keeps deep, lopsided trees (many near-duplicate rows) off the call stack.
class TreeBuilder {
 public:
  TreeBuilder(const std::vector<double>& rows, std::size_t dim, std::size_t max_leaf, SplitMix64& rng)
      : rows_(rows), dim_(dim), max_leaf_(max_leaf), rng_(rng) {}

  AnnTree build(std::vector<std::size_t> all) {
    AnnTree tree;
    tree.nodes.emplace_back(AnnLeaf{});
    struct Task {
      std::size_t slot;
      std::vector<std::size_t> indices;
    };
    std::vector<Task> stack;
    stack.push_back({0, std::move(all)});
    while (!stack.empty()) {
      Task task = std::move(stack.back());
      stack.pop_back();
      if (task.indices.size() <= max_leaf_) {
        tree.nodes[task.slot] = AnnLeaf{std::move(task.indices)};
        continue;
      }
      auto [split, left, right] = split_node(task.indices);
      split.left = tree.nodes.size();
      split.right = split.left + 1;
      tree.nodes.emplace_back(AnnLeaf{});
      tree.nodes.emplace_back(AnnLeaf{});
      const std::size_t left_slot = split.left;
      const std::size_t right_slot = split.right;
      tree.nodes[task.slot] = std::move(split);
      // Right pushed first so the left subtree is built (and draws) first.
      stack.push_back({right_slot, std::move(right)});
      stack.push_back({left_slot, std::move(left)});
    }
    return tree;
  }

 private:
  std::span<const double> row(std::size_t i) const { return {rows_.data() + i * dim_, dim_}; }

  struct Partition {
    AnnSplit split;
    std::vector<std::size_t> left;
    std::vector<std::size_t> right;
  };

  Partition split_node(const std::vector<std::size_t>& list) {
    const std::size_t m = list.size();
    const std::size_t a = list[rng_.next_u64() % m];
    std::size_t b = list[rng_.next_u64() % m];
    for (int redraw = 0; redraw < 10 && b == a; ++redraw) b = list[rng_.next_u64() % m];

    const auto ra = row(a);
    const auto rb = row(b);
    std::vector<double> normal(std::min(ra.size(), rb.size()));
    for (std::size_t i = 0; i < normal.size(); ++i) normal[i] = ra[i] - rb[i];
    if (normalize_in_place(normal).value() < kEpsilon) {
      // Same row or identical vectors: any direction separates nothing better than a random one.
      normal = gaussian_vector(rng_, dim_);
      normalize_in_place(normal);
    }

    // The projections are independent, so a large node computes them on the pool; the draws
    // above stay on this thread, in order.
    std::vector<double> proj(m);
    parallel::for_blocks(m, 256, m * dim_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) proj[i] = dot(row(list[i]), normal);
    });
    // The middle of the sorted projections. Values equal in the total order are the same bits,
    // so selecting it gives exactly what sorting would.
    std::vector<double> sorted = proj;
    const double threshold = select_upper_median(sorted);

    Partition part;
    for (std::size_t i = 0; i < m; ++i) (proj[i] < threshold ? part.left : part.right).push_back(list[i]);
    if (part.left.empty() || part.right.empty()) {
      // No hyperplane separation (all projections equal): halve by list order so the recursion ends.
      part.left.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(m / 2));
      part.right.assign(list.begin() + static_cast<std::ptrdiff_t>(m / 2), list.end());
    }
    part.split.normal = std::move(normal);
    part.split.threshold = threshold;
    return part;
  }

  const std::vector<double>& rows_;
  std::size_t dim_;
  std::size_t max_leaf_;
  SplitMix64& rng_;
};

}  // namespace

AnnIndex AnnIndex::build(std::span<const std::vector<double>> vectors, const AnnConfig& config) {
  std::vector<double> flat = flatten_checked(vectors, "AnnIndex::build");
  const std::size_t dim = vectors.front().size();
  for (std::size_t i = 0; i < vectors.size(); ++i) normalize_in_place({flat.data() + i * dim, dim});
  return build_forest(std::move(flat), vectors.size(), dim, config);
}

AnnIndex AnnIndex::build_normalized(std::vector<std::vector<double>> vectors, const AnnConfig& config) {
  std::vector<double> flat = flatten_checked(vectors, "AnnIndex::build_normalized");
  const std::size_t count = vectors.size();
  const std::size_t dim = vectors.front().size();
  vectors = {};
  return build_forest(std::move(flat), count, dim, config);
}

AnnIndex AnnIndex::build_forest(std::vector<double> rows, std::size_t count, std::size_t dimensionality,
                                const AnnConfig& config) {
  check_config(config);
  require(rows.size() == count * dimensionality,
          "AnnIndex::build_forest: row storage does not match count × dimensionality");
  AnnIndex index;
  index.vectors_ = std::move(rows);
  index.count_ = count;
  index.dimensionality_ = dimensionality;

  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i;
  SplitMix64 rng{config.seed};
  TreeBuilder builder(index.vectors_, dimensionality, config.max_leaf_size, rng);
  index.trees_.reserve(config.n_trees);
  for (std::size_t t = 0; t < config.n_trees; ++t) index.trees_.push_back(builder.build(all));
  return index;
}

std::span<const double> AnnIndex::row(std::size_t i) const {
  if (i >= count_) contract_failure(text::format("AnnIndex: row {} out of range for {} rows", i, count_));
  return {vectors_.data() + i * dimensionality_, dimensionality_};
}

std::vector<std::size_t> AnnIndex::candidates(std::span<const double> probe) const {
  std::vector<std::size_t> found;
  for (const AnnTree& tree : trees_) {
    std::size_t at = 0;
    while (const auto* split = std::get_if<AnnSplit>(&tree.nodes[at])) {
      at = dot(probe, split->normal) < split->threshold ? split->left : split->right;
    }
    const auto& leaf = std::get<AnnLeaf>(tree.nodes[at]);
    found.insert(found.end(), leaf.indices.begin(), leaf.indices.end());
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Scores the candidates of `probe` (leaving out row `skip`; pass count_ to keep all) and keeps
// the best k. Ties keep ascending row order, so answers are reproducible.
std::vector<AnnHit> AnnIndex::rank(std::span<const double> probe, std::size_t skip, std::size_t k) const {
  if (k == 0) return {};
  std::vector<std::size_t> picked = candidates(probe);
  std::erase(picked, skip);
  std::vector<double> scores(picked.size());
  linalg::dot_picked(probe, vectors_, picked, scores);
  std::vector<AnnHit> hits;
  hits.reserve(picked.size());
  for (std::size_t h = 0; h < picked.size(); ++h) hits.emplace_back(picked[h], scores[h]);
  keep_best_hits(hits, k);
  return hits;
}

std::vector<AnnHit> AnnIndex::search(std::span<const double> query, std::size_t k) const {
  if (query.size() != dimensionality_) {
    contract_failure(text::format("AnnIndex::search: query has dim {}, expected {}", query.size(), dimensionality_));
  }
  std::vector<double> probe(query.begin(), query.end());
  normalize_in_place(probe);
  return rank(probe, count_, k);
}

std::vector<AnnHit> AnnIndex::neighbors_of(std::size_t row_index, std::size_t k) const {
  if (row_index >= count_) {
    contract_failure(text::format("AnnIndex::neighbors_of: row {} out of range for {} rows", row_index, count_));
  }
  return rank(row(row_index), row_index, k);
}

}  // namespace zelvorin::embed
