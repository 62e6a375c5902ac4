#pragma once
// Approximate nearest neighbours by dot product over unit vectors: a forest of
// random-projection trees. Each query descends every tree to one leaf and scores only the
// rows found there, so it touches at most n_trees × max_leaf_size rows instead of all of them.
// The build is deterministic: the same rows, order and configuration give the same trees.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace zelvorin::embed {

struct AnnConfig {
  std::size_t n_trees = 8;
  std::size_t max_leaf_size = 40;
  std::uint64_t seed = 0xa00f0e57ULL;

  bool operator==(const AnnConfig&) const = default;
};

// The settings every user of the forest in this system builds with.
inline constexpr AnnConfig kDefaultAnnConfig{8, 40, 0xa00f0e57ULL};

struct AnnLeaf {
  std::vector<std::size_t> indices;  // in the order they reached the node

  bool operator==(const AnnLeaf&) const = default;
};

// A vector goes left when dot(vector, normal) < threshold, right otherwise (ties and NaN go right).
// Children are positions in the owning tree's node list.
struct AnnSplit {
  std::vector<double> normal;
  std::size_t left = 0;
  std::size_t right = 0;
  double threshold = 0;

  bool operator==(const AnnSplit&) const = default;
};

using AnnNode = std::variant<AnnLeaf, AnnSplit>;

// One tree; its nodes live in one list (no recursive ownership, so neither copying nor freeing
// recurses), the root first, then the nodes in depth-first build order.
struct AnnTree {
  std::vector<AnnNode> nodes;

  bool operator==(const AnnTree&) const = default;
};

// One answer of a query: a stored row and its dot product with the probe.
using AnnHit = std::pair<std::size_t, double>;

class AnnIndex {
 public:
  // Unit-length copies of `vectors` (rows of norm <= 2^-52 are kept unchanged). Contract:
  // at least one vector, all of one length, and a valid configuration.
  static AnnIndex build(std::span<const std::vector<double>> vectors, const AnnConfig& config);

  // Takes rows the caller has already made unit length and indexes them as they are.
  static AnnIndex build_normalized(std::vector<std::vector<double>> vectors, const AnnConfig& config);

  // Common core: `rows` holds `count` rows of `dimensionality` values, row-major, used as given.
  static AnnIndex build_forest(std::vector<double> rows, std::size_t count, std::size_t dimensionality,
                               const AnnConfig& config);

  // The at most k candidate rows with the largest dot product with the unit copy of `query`
  // (a query of norm <= 2^-52 is used unchanged), best first. `query` must have `dimensionality` values.
  std::vector<AnnHit> search(std::span<const double> query, std::size_t k) const;

  // The at most k candidate rows other than `row` with the largest dot product with stored row `row`.
  std::vector<AnnHit> neighbors_of(std::size_t row, std::size_t k) const;

  const std::vector<AnnTree>& trees() const { return trees_; }
  std::size_t size() const { return count_; }
  std::size_t dimensionality() const { return dimensionality_; }
  std::span<const double> row(std::size_t i) const;

  bool operator==(const AnnIndex&) const = default;

 private:
  AnnIndex() = default;

  // Rows sharing a leaf with `probe` in at least one tree, ascending, each once.
  std::vector<std::size_t> candidates(std::span<const double> probe) const;
  std::vector<AnnHit> rank(std::span<const double> probe, std::size_t skip, std::size_t k) const;

  std::vector<AnnTree> trees_;
  std::vector<double> vectors_;  // count_ rows of dimensionality_ values
  std::size_t count_ = 0;
  std::size_t dimensionality_ = 0;
};

}  // namespace zelvorin::embed
