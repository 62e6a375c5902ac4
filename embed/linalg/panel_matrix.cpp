/*
 * Keeps a dense matrix in zeroed panels of kPanel rows and runs two vector kernels over one panel
 * at a time: row sums of a matrix-vector product, and squared distances from four probes. multiply
 * shares whole panels among threads on each call. PanelProducts hands the same per-panel step,
 * multiply_panel, to a long-lived crew. Each panel writes only its own rows of the output, so no
 * split can change a result.
 */
#include "embed/linalg/panel_matrix.hpp"

#include <algorithm>
#include <new>

#include "embed/linalg/simd.hpp"
#include "embed/linalg/simd_clones.hpp"
#include "support/contract.hpp"
#include "support/parallel.hpp"

namespace zelvorin::embed::linalg {

namespace {

// Both kernels hold one panel column in exactly four V8 loads at offsets 0, 8, 16 and 24, so
// kPanel cannot change without them.
static_assert(PanelMatrix::kPanel == 4 * kLanes, "a panel is four vectors");

// out[r] = Σ_j panel[j][r] · v[j] for the 32 rows of one panel.
ZELVORIN_SIMD_CLONES
void panel_times(const double* panel, std::size_t cols, const double* v, double* out) {
  // Negative zero minus zero is negative zero in every lane, so a matrix with no columns gives
  // −0.0, as dot does.
  V8 s0 = -0.0 - V8{};
  V8 s1 = s0, s2 = s0, s3 = s0;
  // Lane r of the four accumulators is row r's sum, so each row still adds its columns in
  // ascending order; one vector step advances 32 rows.
  for (std::size_t j = 0; j < cols; ++j) {
    const double* c = panel + j * PanelMatrix::kPanel;
    const double x = v[j];
    V8 c0, c1, c2, c3;
    load8(c0, c), load8(c1, c + 8), load8(c2, c + 16), load8(c3, c + 24);
    s0 += c0 * x, s1 += c1 * x, s2 += c2 * x, s3 += c3 * x;
  }
  store8(out, s0), store8(out + 8, s1), store8(out + 16, s2), store8(out + 24, s3);
}

// out[q][r] = Σ_e (probes[q][e] − panel[e][r])² for four probes and the 32 rows of one panel.
// The four probes share every load of the panel, which is what bounds a single probe.
ZELVORIN_SIMD_CLONES
void panel_squared_distances4(const double* panel, std::size_t cols, const double* const* probes, double* out) {
  const double* p0 = probes[0];
  const double* p1 = probes[1];
  const double* p2 = probes[2];
  const double* p3 = probes[3];
  V8 s[4][4];
  for (auto& q : s) {
    for (V8& lane : q) lane = -0.0 - V8{};
  }
  for (std::size_t e = 0; e < cols; ++e) {
    const double* c = panel + e * PanelMatrix::kPanel;
    V8 c0, c1, c2, c3;
    load8(c0, c), load8(c1, c + 8), load8(c2, c + 16), load8(c3, c + 24);
    const double x[4] = {p0[e], p1[e], p2[e], p3[e]};
    for (int q = 0; q < 4; ++q) {
      // The probe's scalar is broadcast against the panel column, giving each row's difference in
      // its own lane.
      const V8 d0 = x[q] - c0, d1 = x[q] - c1, d2 = x[q] - c2, d3 = x[q] - c3;
      s[q][0] += d0 * d0, s[q][1] += d1 * d1, s[q][2] += d2 * d2, s[q][3] += d3 * d3;
    }
  }
  for (int q = 0; q < 4; ++q) {
    double* o = out + q * PanelMatrix::kPanel;
    store8(o, s[q][0]), store8(o + 8, s[q][1]), store8(o + 16, s[q][2]), store8(o + 24, s[q][3]);
  }
}

}  // namespace

std::size_t checked_cells(std::size_t rows, std::size_t cols) {
  const std::size_t limit = std::vector<double>().max_size();
  // Comparing against limit / cols avoids the multiplication that could wrap; for example, cols of
  // 0 gives 0 cells for any rows.
  if (cols != 0 && rows > limit / cols) throw std::bad_alloc();
  return rows * cols;
}

PanelMatrix::PanelMatrix(std::size_t rows, std::size_t cols) : rows_(rows), cols_(cols) {
  // Rounding up to whole panels cannot wrap: kPanel − 1 more rows only where rows is near the top.
  if (rows > std::vector<double>().max_size()) throw std::bad_alloc();
  // Room for whole panels: 33 rows take 2 panels, so 64 × cols cells.
  const std::size_t cells = checked_cells(panels() * kPanel, cols);
  cells_.reset(new double[cells]);
  const std::size_t per_panel = kPanel * cols;
  // Each block zeroes whole panels, so blocks never overlap and the padding rows start at zero.
  parallel::for_blocks(panels(), 1, cells, [&](std::size_t begin, std::size_t end) {
    std::fill_n(cells_.get() + begin * per_panel, (end - begin) * per_panel, 0.0);
  });
}

void PanelMatrix::multiply(std::span<const double> v, std::span<double> out) const {
  require(v.size() == cols_ && out.size() == rows_, "PanelMatrix::multiply: vector lengths do not match");
  parallel::for_blocks(panels(), 1, rows_ * cols_, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) multiply_panel(p, v, out);
  });
}

void PanelMatrix::multiply_panel(std::size_t p, std::span<const double> v, std::span<double> out) const {
  require(p < panels() && v.size() == cols_ && out.size() == rows_,
          "PanelMatrix::multiply_panel: panel out of range or vector lengths do not match");
  // The kernel writes all 32 sums, padding included; only real rows are copied. With 33 rows and p
  // = 1, first is 32 and one value is copied.
  double sums[kPanel];
  panel_times(panel(p), cols_, v.data(), sums);
  const std::size_t first = p * kPanel;
  std::copy_n(sums, std::min(kPanel, rows_ - first), out.data() + first);
}

PanelProducts::PanelProducts(const PanelMatrix& m)
    : m_(m), crew_(m.panels(), m.rows() * m.cols() < parallel::kParallelWork ? 1 : m.panels()) {}

void PanelProducts::multiply(std::span<const double> v, std::span<double> out) {
  require(v.size() == m_.cols() && out.size() == m_.rows(), "PanelProducts::multiply: vector lengths do not match");
  crew_.round([&](std::size_t p) { m_.multiply_panel(p, v, out); });
}

void PanelMatrix::squared_distances4(std::size_t p, std::span<const double* const, 4> probes, double* out) const {
  // Only p is checked: out must hold 4 · kPanel values and each probe cols() values.
  require(p < panels(), "PanelMatrix::squared_distances4: panel out of range");
  panel_squared_distances4(panel(p), cols_, probes.data(), out);
}

}  // namespace zelvorin::embed::linalg
