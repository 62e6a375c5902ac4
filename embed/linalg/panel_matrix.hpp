#pragma once
// A dense matrix stored in panels of kPanel rows: within a panel, column j's kPanel entries
// sit side by side. A product then advances kPanel row sums together with whole-vector loads,
// each sum still taken over the columns in ascending order, so it equals `dot` of the row
// exactly. The last panel is padded with zero rows that no result ever reads.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "support/parallel.hpp"

namespace zelvorin::embed::linalg {

// rows × cols as a cell count; throws std::bad_alloc when it overflows or exceeds what a
// vector of doubles can hold, before anything is allocated.
std::size_t checked_cells(std::size_t rows, std::size_t cols);

class PanelMatrix {
 public:
  static constexpr std::size_t kPanel = 32;

  // Zero-filled, in parallel for a large matrix. Throws std::bad_alloc when the padded matrix
  // cannot be held.
  PanelMatrix(std::size_t rows, std::size_t cols);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::size_t panels() const { return (rows_ + kPanel - 1) / kPanel; }

  double& at(std::size_t i, std::size_t j) { return cells_.get()[(i / kPanel) * kPanel * cols_ + j * kPanel + i % kPanel]; }
  double at(std::size_t i, std::size_t j) const {
    return cells_.get()[(i / kPanel) * kPanel * cols_ + j * kPanel + i % kPanel];
  }
  // Panel p: cols() groups of kPanel values, one group per column.
  double* panel(std::size_t p) { return cells_.get() + p * kPanel * cols_; }
  const double* panel(std::size_t p) const { return cells_.get() + p * kPanel * cols_; }

  // out[i] = Σ_j M(i, j) v[j], summed over j ascending from negative zero, for every row i;
  // v has cols() values and out rows() values. Panels run in parallel for large matrices.
  void multiply(std::span<const double> v, std::span<double> out) const;
  // The same sums for the rows of panel p only: out[i] for p · kPanel ≤ i < min((p + 1) · kPanel, rows()).
  void multiply_panel(std::size_t p, std::span<const double> v, std::span<double> out) const;

  // out[q · kPanel + r] = Σ_e (probes[q][e] − M(i, e))² over e ascending from negative zero,
  // for four probes of cols() values each and the kPanel rows i = p · kPanel + r of panel p
  // (padding rows included).
  void squared_distances4(std::size_t p, std::span<const double* const, 4> probes, double* out) const;

 private:
  std::size_t rows_;
  std::size_t cols_;
  std::unique_ptr<double[]> cells_;
};

// Products of one matrix with vector after vector, as a power iteration makes them, each equal
// to `multiply`'s to the bit. For a large matrix a crew stays awake from one product to the next
// and each member multiplies the same panels every time, so they are still in its cache; the
// steps between products run on the calling thread meanwhile.
class PanelProducts {
 public:
  // The matrix must outlive this object.
  explicit PanelProducts(const PanelMatrix& m);

  void multiply(std::span<const double> v, std::span<double> out);

 private:
  const PanelMatrix& m_;
  parallel::Crew crew_;
};

}  // namespace zelvorin::embed::linalg
