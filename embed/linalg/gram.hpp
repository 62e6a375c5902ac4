#pragma once
// The Gram matrix C = Yᵀ Y of row-major rows, and products with it. A power iteration over many
// rows of modest dimension forms C once and then applies it, instead of passing over all rows
// in every iteration. Every entry is one fixed sum, so neither the thread count nor the way
// the rows are handed over changes a bit.

#include <cstddef>
#include <span>
#include <vector>

#include "support/parallel.hpp"

namespace zelvorin::embed::linalg {

// Builds Yᵀ Y from chunks of rows handed over in row order, so every entry is the sum of its
// products over the rows in order, whatever the chunk size. Columns are padded with zeros to
// whole blocks; the padding is dropped at the end. Threads share out the rows of C, each
// taking a chunk's panels in order, so no entry's sum depends on the split.
class GramAccumulator {
 public:
  // Rows per panel: the packed panel stays in the second-level cache while every block of C
  // passes over it, and one block's two streams stay in the first-level cache.
  static constexpr std::size_t kPanelRows = 128;
  // Rows handed over at a time: a few panels, so that the threads sharing out the rows of C
  // meet once per chunk rather than once per panel.
  static constexpr std::size_t kChunkRows = 4 * kPanelRows;

  explicit GramAccumulator(std::size_t d);

  // `count` rows (at most kChunkRows) of length d, row-major.
  void add_rows(const double* rows, std::size_t count);

  // The full symmetric d × d matrix, row-major.
  std::vector<double> finish() const;

 private:
  // One panel's `count` rows, in blocks of kBlockCols columns, zeros past column d.
  void pack(const double* rows, std::size_t count, double* packed) const;

  std::size_t d_;
  std::size_t dp_;
  std::vector<double> gram_;
  std::vector<double> packed_;
};

// Yᵀ Y as a full symmetric d × d matrix, row-major; entry (a, b) sums the rows in order.
std::vector<double> gram_matrix(std::span<const double> rows, std::size_t dim);

// Products with C one after another. Each block of sixty-four entries of w is one crew item and
// the entries past the last whole block one more; every entry is the same sum whoever computes
// it: w_a = dot(row a of C, v).
class GramProducts {
 public:
  // `gram` (d × d, symmetric, row-major) must outlive this object.
  GramProducts(const std::vector<double>& gram, std::size_t d);

  void multiply(std::span<const double> v, std::span<double> w);

 private:
  static std::size_t items(std::size_t d);

  const std::vector<double>& gram_;
  std::size_t d_;
  parallel::Crew crew_;
};

}  // namespace zelvorin::embed::linalg
