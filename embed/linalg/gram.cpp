#include "embed/linalg/gram.hpp"

#include <algorithm>

#include "embed/linalg/dot.hpp"
#include "embed/linalg/simd.hpp"
#include "embed/linalg/simd_clones.hpp"
#include "support/contract.hpp"

namespace zelvorin::embed::linalg {

namespace {

constexpr std::size_t kPanelRows = GramAccumulator::kPanelRows;
constexpr std::size_t kChunkRows = GramAccumulator::kChunkRows;
constexpr std::size_t kBlockCols = kLanes;  // columns per packed block (one 8-wide vector)
constexpr std::size_t kBlockRows = 8;       // rows of C per register block, one packed block
static_assert(kBlockRows == kBlockCols, "a register block's rows are one packed block");

// Adds one packed panel to the upper blocks of rows [first, last) of the padded Gram matrix
// (dp × dp; both bounds multiples of kBlockRows). Each entry continues from its value in C and
// adds its products in row order.
ZELVORIN_SIMD_CLONES
void gram_panel(const double* packed, std::size_t count, std::size_t dp, double* gram, std::size_t first,
                std::size_t last) {
  const std::size_t block_stride = kPanelRows * kBlockCols;
  for (std::size_t a0 = first; a0 < last; a0 += kBlockRows) {
    const double* left = packed + (a0 / kBlockCols) * block_stride;
    // Only blocks that reach the upper triangle; the lower one is mirrored at the end.
    for (std::size_t b0 = a0; b0 < dp; b0 += kBlockCols) {
      const double* right = packed + (b0 / kBlockCols) * block_stride;
      // Eight named accumulators, one per row of C, written out so that they stay in registers.
      double* c[kBlockRows];
      for (std::size_t r = 0; r < kBlockRows; ++r) c[r] = gram + (a0 + r) * dp + b0;
      V8 r0, r1, r2, r3, r4, r5, r6, r7;
      load8(r0, c[0]), load8(r1, c[1]), load8(r2, c[2]), load8(r3, c[3]);
      load8(r4, c[4]), load8(r5, c[5]), load8(r6, c[6]), load8(r7, c[7]);
      for (std::size_t k = 0; k < count; ++k) {
        V8 b;
        load8(b, right + k * kBlockCols);
        const double* s = left + k * kBlockCols;
        r0 += s[0] * b, r1 += s[1] * b, r2 += s[2] * b, r3 += s[3] * b;
        r4 += s[4] * b, r5 += s[5] * b, r6 += s[6] * b, r7 += s[7] * b;
      }
      store8(c[0], r0), store8(c[1], r1), store8(c[2], r2), store8(c[3], r3);
      store8(c[4], r4), store8(c[5], r5), store8(c[6], r6), store8(c[7], r7);
    }
  }
}

constexpr std::size_t kGramBlock = 64;
static_assert(kGramBlock == 8 * kLanes, "a block of w is eight vectors");

// Sixty-four entries of w = C v with C = Yᵀ Y formed once: each w_a is the dot product of row a
// with v, summed in index order; C is symmetric, so the entries advance together along the rows
// of C, in eight independent chains of sums.
ZELVORIN_SIMD_CLONES
void gram_times_block(const double* gram, std::size_t d, const double* v, double* w, std::size_t a0) {
  V8 w0 = -0.0 - V8{};
  V8 w1 = w0, w2 = w0, w3 = w0, w4 = w0, w5 = w0, w6 = w0, w7 = w0;
  for (std::size_t b = 0; b < d; ++b) {
    const double* row = gram + b * d + a0;
    const double vb = v[b];
    V8 c0, c1, c2, c3, c4, c5, c6, c7;
    load8(c0, row), load8(c1, row + 8), load8(c2, row + 16), load8(c3, row + 24);
    load8(c4, row + 32), load8(c5, row + 40), load8(c6, row + 48), load8(c7, row + 56);
    w0 += c0 * vb, w1 += c1 * vb, w2 += c2 * vb, w3 += c3 * vb;
    w4 += c4 * vb, w5 += c5 * vb, w6 += c6 * vb, w7 += c7 * vb;
  }
  store8(w + a0, w0), store8(w + a0 + 8, w1), store8(w + a0 + 16, w2), store8(w + a0 + 24, w3);
  store8(w + a0 + 32, w4), store8(w + a0 + 40, w5), store8(w + a0 + 48, w6), store8(w + a0 + 56, w7);
}

}  // namespace

GramAccumulator::GramAccumulator(std::size_t d)
    : d_(d),
      dp_((d + kBlockCols - 1) / kBlockCols * kBlockCols),
      gram_(dp_ * dp_, 0.0),
      packed_(dp_ * kChunkRows, 0.0) {}

void GramAccumulator::add_rows(const double* rows, std::size_t count) {
  require(count <= kChunkRows, "chunk too large");
  const std::size_t panels = (count + kPanelRows - 1) / kPanelRows;
  const std::size_t panel_size = dp_ * kPanelRows;
  auto panel_rows = [&](std::size_t p) { return std::min(kPanelRows, count - p * kPanelRows); };
  parallel::for_blocks(panels, 1, count * dp_, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) pack(rows + p * kPanelRows * d_, panel_rows(p), &packed_[p * panel_size]);
  });
  const std::size_t row_blocks = dp_ / kBlockRows;
  parallel::for_blocks(row_blocks, 1, count * dp_ * dp_ / 2, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = 0; p < panels; ++p) {
      gram_panel(&packed_[p * panel_size], panel_rows(p), dp_, gram_.data(), begin * kBlockRows, end * kBlockRows);
    }
  });
}

std::vector<double> GramAccumulator::finish() const {
  std::vector<double> out(d_ * d_);
  for (std::size_t a = 0; a < d_; ++a) {
    for (std::size_t b = a; b < d_; ++b) {
      out[a * d_ + b] = gram_[a * dp_ + b];
      out[b * d_ + a] = gram_[a * dp_ + b];
    }
  }
  return out;
}

void GramAccumulator::pack(const double* rows, std::size_t count, double* packed) const {
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t j = 0; j < dp_; ++j) {
      double value = j < d_ ? rows[k * d_ + j] : 0.0;
      packed[(j / kBlockCols) * kPanelRows * kBlockCols + k * kBlockCols + j % kBlockCols] = value;
    }
  }
}

std::vector<double> gram_matrix(std::span<const double> rows, std::size_t dim) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  GramAccumulator gram(dim);
  for (std::size_t k0 = 0; k0 < n; k0 += kChunkRows) gram.add_rows(rows.data() + k0 * dim, std::min(kChunkRows, n - k0));
  return gram.finish();
}

GramProducts::GramProducts(const std::vector<double>& gram, std::size_t d)
    : gram_(gram), d_(d), crew_(items(d), d * d < parallel::kParallelWork ? 1 : items(d)) {
  require(gram.size() == d * d, "GramProducts: the matrix is not d x d");
}

void GramProducts::multiply(std::span<const double> v, std::span<double> w) {
  require(v.size() == d_ && w.size() == d_, "GramProducts::multiply: vector lengths do not match");
  crew_.round([&](std::size_t item) {
    const std::size_t a0 = item * kGramBlock;
    if (a0 + kGramBlock <= d_) {
      gram_times_block(gram_.data(), d_, v.data(), w.data(), a0);
      return;
    }
    for (std::size_t a = a0; a < d_; ++a) w[a] = dot({gram_.data() + a * d_, d_}, v.first(d_));
  });
}

std::size_t GramProducts::items(std::size_t d) { return (d + kGramBlock - 1) / kGramBlock; }

}  // namespace zelvorin::embed::linalg
