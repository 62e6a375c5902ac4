#include "embed/pca.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/constants.hpp"
#include "embed/random_projection.hpp"
#include "embed/linalg/dot.hpp"
#include "embed/linalg/parallel.hpp"
#include "embed/linalg/simd_clones.hpp"
#include "embed/linalg/power_iteration.hpp"
#include "embed/linalg/rows.hpp"
#include "support/contract.hpp"
#include "support/rng.hpp"

namespace zelvorin::embed {

using core::kNearZero;

using linalg::dot;

namespace {

constexpr std::uint64_t kStartSeed = 0xdeadbeef;
constexpr int kMaxIterations = 200;
constexpr double kConvergence = 1e-10;
// Share of the total variance below which an axis's eigenvalue is rounding noise.
constexpr double kNoiseShare = 1e-6;

// Checks shared by both fits, in order: empty input, dimension below 3, ragged rows.
std::expected<std::size_t, ProjectionError> check_embeddings(std::span<const std::vector<double>> embeddings) {
  if (embeddings.empty()) return std::unexpected(ProjectionError::empty_input());
  std::size_t d = embeddings[0].size();
  if (d < 3) return std::unexpected(ProjectionError::dimension_too_low(d, 3));
  if (auto same = linalg::check_row_lengths(embeddings, d); !same) return std::unexpected(same.error());
  return d;
}

// Mean squared row length, rows in order, each row's squares in element order.
double mean_squared_length(std::span<const double> rows, std::size_t n, std::size_t d) {
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += dot({&rows[i * d], d}, {&rows[i * d], d});
  return sum / static_cast<double>(n);
}

// w = Yᵀ (Y v): s_i = y_i · v, then Σ s_i y_i accumulated row by row into a zero vector.
void apply_by_rows(std::span<const double> rows, std::size_t n, std::size_t d, std::span<const double> v,
                   std::vector<double>& s, std::span<double> w) {
  for (std::size_t i = 0; i < n; ++i) s[i] = dot({&rows[i * d], d}, v.first(d));
  std::fill(w.begin(), w.end(), 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* y = &rows[i * d];
    double si = s[i];
    for (std::size_t j = 0; j < d; ++j) w[j] += si * y[j];
  }
}

using V8 = double __attribute__((vector_size(64)));

// Unaligned loads and stores; by reference, so no vector crosses a call boundary by value. A
// scalar operand broadcasts in one instruction.
inline void load8(V8& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store8(double* p, const V8& v) { std::memcpy(p, &v, sizeof v); }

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

constexpr std::size_t kGramBlock = 64;

// Products with C one after another. Each block of sixty-four entries of w is one crew item and the
// entries past the last whole block one more; every entry is the same sum whoever computes it.
class GramProducts {
 public:
  GramProducts(const std::vector<double>& gram, std::size_t d)
      : gram_(gram), d_(d), crew_(items(d), d * d < linalg::kParallelWork ? 1 : items(d)) {}

  void multiply(std::span<const double> v, std::span<double> w) {
    crew_.round([&](std::size_t item) {
      const std::size_t a0 = item * kGramBlock;
      if (a0 + kGramBlock <= d_) {
        gram_times_block(gram_.data(), d_, v.data(), w.data(), a0);
        return;
      }
      for (std::size_t a = a0; a < d_; ++a) w[a] = dot({gram_.data() + a * d_, d_}, v.first(d_));
    });
  }

 private:
  static std::size_t items(std::size_t d) { return (d + kGramBlock - 1) / kGramBlock; }

  const std::vector<double>& gram_;
  std::size_t d_;
  linalg::Crew crew_;
};

// The rows' own power iteration: the image length over n is the eigenvalue, and a NaN
// agreement counts as converged rather than looping on garbage.
template <class Apply>
projection::TopAxes iterate_top3(std::size_t n, std::size_t d, Apply&& apply) {
  SplitMix64 rng(kStartSeed);
  linalg::PowerIterationSettings settings;
  settings.max_iterations = kMaxIterations;
  settings.tolerance = kConvergence;
  settings.estimate = linalg::EigenvalueEstimate::ImageLength;
  settings.image_divisor = static_cast<double>(n);
  settings.nan_stops = true;
  linalg::TopEigenpairs pairs = linalg::top3_by_power_iteration(
      std::forward<Apply>(apply), [&] { return gaussian_vector(rng, d); }, settings);
  return {std::move(pairs.vectors), pairs.values};
}

projection::TopAxes iterate_gram(const std::vector<double>& gram, std::size_t n, std::size_t d) {
  GramProducts products(gram, d);
  return iterate_top3(n, d, [&](std::span<const double> v, std::span<double> w) { products.multiply(v, w); });
}

// Rows per panel: the packed panel stays in the second-level cache while every block of C
// passes over it, and one block's two streams stay in the first-level cache.
constexpr std::size_t kPanelRows = 128;
constexpr std::size_t kBlockCols = 8;  // columns per packed block (one 8-wide vector)
constexpr std::size_t kBlockRows = 8;  // rows of C per register block, one packed block
static_assert(kBlockRows == kBlockCols, "a register block's rows are one packed block");
// Rows handed over at a time: a few panels, so that the threads sharing out the rows of C
// meet once per chunk rather than once per panel.
constexpr std::size_t kChunkRows = 4 * kPanelRows;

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

// Builds Yᵀ Y from chunks of rows handed over in row order, so every entry is the sum of its
// products over the rows in order, whatever the chunk size. Columns are padded with zeros to
// whole blocks; the padding is dropped at the end. Threads share out the rows of C, each
// taking a chunk's panels in order, so no entry's sum depends on the split.
class GramAccumulator {
 public:
  explicit GramAccumulator(std::size_t d)
      : d_(d),
        dp_((d + kBlockCols - 1) / kBlockCols * kBlockCols),
        gram_(dp_ * dp_, 0.0),
        packed_(dp_ * kChunkRows, 0.0) {}

  // `count` rows (at most kChunkRows) of length d, row-major.
  void add_rows(const double* rows, std::size_t count) {
    require(count <= kChunkRows, "chunk too large");
    const std::size_t panels = (count + kPanelRows - 1) / kPanelRows;
    const std::size_t panel_size = dp_ * kPanelRows;
    auto panel_rows = [&](std::size_t p) { return std::min(kPanelRows, count - p * kPanelRows); };
    linalg::for_blocks(panels, 1, count * dp_, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) pack(rows + p * kPanelRows * d_, panel_rows(p), &packed_[p * panel_size]);
    });
    const std::size_t row_blocks = dp_ / kBlockRows;
    linalg::for_blocks(row_blocks, 1, count * dp_ * dp_ / 2, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = 0; p < panels; ++p) {
        gram_panel(&packed_[p * panel_size], panel_rows(p), dp_, gram_.data(), begin * kBlockRows, end * kBlockRows);
      }
    });
  }

  // The full symmetric d × d matrix, row-major.
  std::vector<double> finish() const {
    std::vector<double> out(d_ * d_);
    for (std::size_t a = 0; a < d_; ++a) {
      for (std::size_t b = a; b < d_; ++b) {
        out[a * d_ + b] = gram_[a * dp_ + b];
        out[b * d_ + a] = gram_[a * dp_ + b];
      }
    }
    return out;
  }

 private:
  // One panel's `count` rows, in blocks of kBlockCols columns, zeros past column d.
  void pack(const double* rows, std::size_t count, double* packed) const {
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t j = 0; j < dp_; ++j) {
        double value = j < d_ ? rows[k * d_ + j] : 0.0;
        packed[(j / kBlockCols) * kPanelRows * kBlockCols + k * kBlockCols + j % kBlockCols] = value;
      }
    }
  }

  std::size_t d_;
  std::size_t dp_;
  std::vector<double> gram_;
  std::vector<double> packed_;
};

// The Gram matrix sums the products in another order than the row-by-row passes. Where every
// axis carries real spread, that changes the result only by rounding; where the centred rows
// span fewer than three directions, the later axes are shaped by rounding alone, and another
// order gives unrelated directions. Those fits are redone row by row.
bool gram_axes_hold(const projection::TopAxes& top, double total_variance) {
  for (double lambda : top.eigenvalues) {
    if (!(lambda > kNoiseShare * total_variance)) return false;
  }
  return true;
}

// What both fits compute from the unit rows once the weights are settled.
struct Centred {
  std::vector<double> mean;
  projection::TopAxes top;
  double total_variance = 0;
};

// Unit rows x̂_i, mean μ = Σ w_i x̂_i / W (plain: Σ x̂_i / n), centred rows
// y_i = (x̂_i − μ) · sqrt(w_i) (plain: x̂_i − μ), their three leading axes and Σ |y_i|² / n.
// `weights` is empty for the plain fit, else the clamped weights with their sum `total`.
Centred centre_and_iterate(std::span<const std::vector<double>> embeddings, std::size_t d,
                           std::span<const double> weights, double total) {
  std::size_t n = embeddings.size();
  bool weighted = !weights.empty();
  Centred out;
  out.mean.assign(d, 0.0);
  std::vector<double>& mean = out.mean;
  double divisor = weighted ? total : static_cast<double>(n);

  // Each row's length, taken once in the first pass and reused wherever the row is normalised again.
  std::vector<core::RowLength> lengths(n);
  auto centre_row = [&](std::size_t i, std::span<double> row) {
    l2_normalize_with(embeddings[i], lengths[i], row);
    if (weighted) {
      double scale = std::sqrt(weights[i]);
      for (std::size_t j = 0; j < d; ++j) row[j] = (row[j] - mean[j]) * scale;
    } else {
      for (std::size_t j = 0; j < d; ++j) row[j] -= mean[j];
    }
  };

  // Chunk by chunk: the rows are normalised side by side, then each column of the mean adds its
  // chunk's values in row order, columns side by side.
  const std::size_t chunk_rows = std::min(kChunkRows, n);
  std::vector<double> chunk(chunk_rows * d);
  for (std::size_t i0 = 0; i0 < n; i0 += kChunkRows) {
    const std::size_t count = std::min(kChunkRows, n - i0);
    linalg::for_blocks(count, 16, count * d * 3, [&](std::size_t begin, std::size_t end) {
      l2_norms(embeddings, i0 + begin, i0 + end, &lengths[i0 + begin]);
      for (std::size_t k = begin; k < end; ++k) l2_normalize_with(embeddings[i0 + k], lengths[i0 + k], {&chunk[k * d], d});
    });
    linalg::for_blocks(d, 16, count * d, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = 0; k < count; ++k) {
        const double* unit = &chunk[k * d];
        for (std::size_t j = begin; j < end; ++j) mean[j] += weighted ? weights[i0 + k] * unit[j] : unit[j];
      }
    });
  }
  for (double& m : mean) m /= divisor;

  auto by_rows = [&] {
    std::vector<double>().swap(chunk);
    std::vector<double> rows(n * d);
    linalg::for_blocks(n, 16, n * d * 4, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) centre_row(i, std::span<double>(rows).subspan(i * d, d));
    });
    out.top = projection::detail::power_iteration_top3(rows, d, projection::detail::Route::Rows);
    out.total_variance = mean_squared_length(rows, n, d);
  };
  if (projection::detail::choose_route(n, d) == projection::detail::Route::Rows) {
    by_rows();
    return out;
  }

  // Gram route: each chunk of rows is normalised and centred again (the same operations give
  // the same values) and added to Yᵀ Y, so a well-spread corpus never holds an n × d copy. The
  // rows' squared lengths go to their own slots and are summed in row order.
  GramAccumulator gram(d);
  std::vector<double> squares(chunk_rows);
  double squared = -0.0;
  for (std::size_t i0 = 0; i0 < n; i0 += kChunkRows) {
    const std::size_t count = std::min(kChunkRows, n - i0);
    linalg::for_blocks(count, 16, count * d * 4, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        std::span<double> row = std::span<double>(chunk).subspan(k * d, d);
        centre_row(i0 + k, row);
        squares[k] = dot({row.data(), d}, {row.data(), d});
      }
    });
    for (std::size_t k = 0; k < count; ++k) squared += squares[k];
    gram.add_rows(chunk.data(), count);
  }
  out.top = iterate_gram(gram.finish(), n, d);
  // Divided by n also in the weighted fit, like the eigenvalues.
  out.total_variance = squared / static_cast<double>(n);
  if (!gram_axes_hold(out.top, out.total_variance)) by_rows();
  return out;
}

}  // namespace

namespace projection {
namespace detail {

Route choose_route(std::size_t n, std::size_t d) {
  // Gram: n·d²/2 to form C, then d² per iteration; rows: 2·n·d per iteration.
  double nn = static_cast<double>(n);
  double dd = static_cast<double>(d);
  double iterations = 3.0 * kMaxIterations;
  return nn * dd * dd / 2 + iterations * dd * dd <= iterations * 2 * nn * dd ? Route::Gram : Route::Rows;
}

std::vector<double> gram_matrix(std::span<const double> rows, std::size_t dim) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  GramAccumulator gram(dim);
  for (std::size_t k0 = 0; k0 < n; k0 += kChunkRows) gram.add_rows(rows.data() + k0 * dim, std::min(kChunkRows, n - k0));
  return gram.finish();
}

TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim, Route route) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  if (route == Route::Gram) return iterate_gram(gram_matrix(rows, dim), n, dim);
  std::vector<double> s(n);
  return iterate_top3(n, dim, [&](std::span<const double> v, std::span<double> w) {
    apply_by_rows(rows, n, dim, v, s, w);
  });
}

}  // namespace detail

// Each iteration needs w = Σ_i (y_i · v) y_i = (Yᵀ Y) v. When the rows outnumber the
// dimensions enough, forming Yᵀ Y once (each entry summed over the rows in order, the same on
// every machine) and applying it costs far less than two passes over all rows per iteration;
// the result matches the row-by-row form up to rounding as long as every axis carries real
// spread, and is redone row by row when one does not.
TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim) {
  require(dim > 0 && rows.size() % dim == 0, "rows must hold whole rows of the given dimension");
  std::size_t n = rows.size() / dim;
  if (detail::choose_route(n, dim) == detail::Route::Rows) return detail::power_iteration_top3(rows, dim, detail::Route::Rows);
  TopAxes top = detail::power_iteration_top3(rows, dim, detail::Route::Gram);
  if (gram_axes_hold(top, mean_squared_length(rows, n, dim))) return top;
  return detail::power_iteration_top3(rows, dim, detail::Route::Rows);
}

}  // namespace projection

std::expected<PcaProjection, ProjectionError> PcaProjection::fit(std::span<const std::vector<double>> embeddings,
                                                                 RadialStrategy radial) {
  auto checked = check_embeddings(embeddings);
  if (!checked) return std::unexpected(checked.error());
  std::size_t d = *checked;
  Centred centred = centre_and_iterate(embeddings, d, {}, 0);
  return PcaProjection(radial, std::move(centred.top), std::move(centred.mean), d, centred.total_variance);
}

std::expected<PcaProjection, ProjectionError> PcaProjection::fit_weighted(
    std::span<const std::vector<double>> embeddings, std::span<const double> weights, RadialStrategy radial) {
  std::size_t n = embeddings.size();
  if (weights.size() != n) return std::unexpected(ProjectionError::auxiliary_length_mismatch(n, weights.size()));
  auto checked = check_embeddings(embeddings);
  if (!checked) return std::unexpected(checked.error());
  std::size_t d = *checked;

  std::vector<double> w(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = std::fmax(weights[i], 0.0);  // negative and NaN weights count as 0
    total += w[i];
  }
  if (total < kNearZero) return fit(embeddings, radial);
  Centred centred = centre_and_iterate(embeddings, d, w, total);
  return PcaProjection(radial, std::move(centred.top), std::move(centred.mean), d, centred.total_variance);
}

PcaProjection::PcaProjection(RadialStrategy radial, projection::TopAxes top, std::vector<double> mean,
                             std::size_t dimensionality, double total_variance)
    : radial_(radial),
      axes_(std::move(top.axes)),
      mean_(std::move(mean)),
      dimensionality_(dimensionality),
      eigenvalues_(top.eigenvalues),
      total_variance_(total_variance) {}

PcaProjection::AxisCoordinates PcaProjection::axis_coordinates(std::span<const double> x, double norm) const {
  // A near-zero embedding counts as the zero vector here, so it lands at -mean.
  double a = norm >= kNearZero ? 1.0 / norm : 0.0;
  AxisCoordinates out;
  out.c = {-0.0, -0.0, -0.0};
  double e = -0.0;
  for (std::size_t i = 0; i < dimensionality_; ++i) {
    double g = x[i] * a - mean_[i];
    out.c[0] += axes_[0][i] * g;
    out.c[1] += axes_[1][i] * g;
    out.c[2] += axes_[2][i] * g;
    e += g * g;
  }
  double captured = -0.0;
  for (double ck : out.c) captured += ck * ck;
  out.residual = std::fmax(e - captured, 0.0);
  return out;
}

double PcaProjection::certainty(std::span<const double> x, double norm, double residual) const {
  // Unlike the coordinates, a near-zero embedding counts as the unit vector on the first axis.
  double o = -0.0;
  for (std::size_t i = 0; i < dimensionality_; ++i) {
    double unit = norm >= kNearZero ? x[i] / norm : (i == 0 ? 1.0 : 0.0);
    double diff = unit - mean_[i];
    o += diff * diff;
  }
  if (o < kNearZero) return 0.0;
  return std::clamp(1.0 - residual / o, 0.0, 1.0);
}

core::SphericalPoint PcaProjection::position(const std::array<double, 3>& c, double norm) const {
  if (volumetric_) return place_volumetric(c);
  return place(c, radius_from(radial_, norm));
}

namespace {

// What the axis coordinates and the certainty divide: the embedding by its length, or, for a row
// whose squares overflow or underflow (whose length may not survive the division), its unit row
// by 1.
struct DividedRow {
  std::span<const double> embedding;
  std::vector<double> unit;  // only for a rescaled row
  double norm = 0;

  std::span<const double> row() const { return unit.empty() ? embedding : std::span<const double>(unit); }
};

DividedRow divided_row(std::span<const double> embedding, const core::RowLength& length) {
  if (!length.rescaled()) return {embedding, {}, length.scaled};
  DividedRow out{embedding, std::vector<double>(embedding.size()), 1.0};
  l2_normalize_with(embedding, length, out.unit);
  return out;
}

}  // namespace

core::SphericalPoint PcaProjection::project(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const core::RowLength length = core::row_length(embedding);
  const DividedRow divided = divided_row(embedding, length);
  return position(axis_coordinates(divided.row(), divided.norm).c, length.value());
}

core::ProjectedPoint PcaProjection::project_rich(std::span<const double> embedding) const {
  require_dimension(dimensionality_, embedding.size());
  const core::RowLength length = core::row_length(embedding);
  const double m = length.value();
  const DividedRow divided = divided_row(embedding, length);
  AxisCoordinates coords = axis_coordinates(divided.row(), divided.norm);
  core::ProjectedPoint out;
  out.position = position(coords.c, m);
  out.certainty = certainty(divided.row(), divided.norm, coords.residual);
  out.intensity = m;
  out.projection_magnitude = projection_magnitude(coords.c);
  return out;
}

double PcaProjection::explained_variance_ratio() const {
  if (total_variance_ < kNearZero) return 1.0;
  double explained = eigenvalues_[0] + eigenvalues_[1] + eigenvalues_[2];
  return std::clamp(explained / total_variance_, 0.0, 1.0);
}

}  // namespace zelvorin::embed
