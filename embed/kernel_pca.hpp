#pragma once
// Kernel PCA with a Gaussian (RBF) kernel over unit-normalised embeddings: the centred kernel
// matrix's three leading eigenvectors, found by power iteration, give the coordinates. The fit
// keeps its training rows, so projecting costs one kernel value per training row.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/point.hpp"
#include "embed/projection.hpp"

namespace zelvorin::embed {

class KernelPcaProjection {
 public:
  // With `sigma` absent the bandwidth comes from the median heuristic; a given sigma is used
  // as it is, except that one whose kernel factor 0.5/σ² is not finite is refused with
  // `InvalidBandwidth` (it would turn every coordinate into NaN).
  // Throws std::bad_alloc when the n × n kernel matrix cannot be held.
  static std::expected<KernelPcaProjection, ProjectionError> fit(std::span<const std::vector<double>> embeddings,
                                                                 std::optional<double> sigma,
                                                                 RadialStrategy radial);
  // Refuses a sigma that is not greater than zero (NaN included), or whose kernel factor is
  // not finite, before looking at the embeddings.
  static std::expected<KernelPcaProjection, ProjectionError> fit_with_sigma(
      std::span<const std::vector<double>> embeddings, double sigma, RadialStrategy radial);
  static std::expected<KernelPcaProjection, ProjectionError> fit_median_sigma(
      std::span<const std::vector<double>> embeddings, RadialStrategy radial);

  // The embedding must have length `dimensionality()` (a contract failure otherwise).
  core::SphericalPoint project(std::span<const double> embedding) const;
  core::ProjectedPoint project_rich(std::span<const double> embedding) const;

  // Share of the centred kernel's trace that the three components hold, in [0, 1]; 1 for a
  // corpus without spread.
  double explained_variance_ratio() const;

  const RadialStrategy& radial() const { return radial_; }
  // Unit-normalised training rows, row-major, `num_training_points()` × `dimensionality()`.
  const std::vector<double>& training() const { return training_; }
  std::size_t num_training_points() const { return n_; }
  // Eigenvector k of the centred kernel divided by the square root of its eigenvalue; zeros
  // for an eigenvalue not above 2^-52.
  const std::array<std::vector<double>, 3>& alphas() const { return alphas_; }
  // Row means (equally column means) of the uncentred training kernel.
  const std::vector<double>& column_means() const { return column_means_; }
  double sigma() const { return sigma_; }
  double gamma() const { return gamma_; }
  // In the order found, not sorted.
  const std::array<double, 3>& eigenvalues() const { return eigenvalues_; }
  double grand_mean() const { return grand_mean_; }
  // Trace of the centred kernel divided by n.
  double total() const { return total_; }
  std::size_t dimensionality() const { return dimensionality_; }

  // When set, points sit at their three raw coordinates instead of on the strategy's sphere.
  bool volumetric() const { return volumetric_; }
  void set_volumetric(bool volumetric) { volumetric_ = volumetric; }

 private:
  KernelPcaProjection() = default;

  // The three coordinates and the squared feature-space distance to the training mean.
  struct AxisCoordinates {
    std::array<double, 3> c;
    double residual;
  };
  AxisCoordinates axis_coordinates(std::span<const double> embedding) const;
  core::SphericalPoint position(const std::array<double, 3>& c, double magnitude) const;

  RadialStrategy radial_;
  std::vector<double> training_;
  std::array<std::vector<double>, 3> alphas_;
  std::vector<double> column_means_;
  double sigma_ = 0;
  double gamma_ = 0;
  std::array<double, 3> eigenvalues_{};
  double grand_mean_ = 0;
  double total_ = 0;
  std::size_t dimensionality_ = 0;
  std::size_t n_ = 0;
  bool volumetric_ = false;
};

namespace kernel_pca {

inline constexpr const char* kLogTarget = "zelvorin_embed::kernel_pca";
// From this many embeddings on, a fit warns about its cost.
inline constexpr std::size_t kWarnPoints = 2000;

// Number of cells of an n × n matrix of doubles; throws std::bad_alloc when n² overflows or
// exceeds what a vector can hold, before anything is allocated.
std::size_t matrix_cells(std::size_t n);

}  // namespace kernel_pca

}  // namespace zelvorin::embed
