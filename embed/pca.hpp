#pragma once
// Linear projection of unit-normalised embeddings onto their three leading principal axes,
// found by power iteration from fixed start vectors (so axis signs are reproducible).

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "core/point.hpp"
#include "embed/projection.hpp"

namespace zelvorin::embed {

namespace projection {

struct TopAxes {
  std::array<std::vector<double>, 3> axes;
  std::array<double, 3> eigenvalues{};
};

}  // namespace projection

class PcaProjection {
 public:
  // Plain fit. Fails on an empty input, a dimension below 3 or a ragged input.
  static std::expected<PcaProjection, ProjectionError> fit(std::span<const std::vector<double>> embeddings,
                                                           RadialStrategy radial);

  // Fit in which row i counts with max(weights[i], 0) (NaN counts as 0). The weight count is
  // checked first; weights that sum below 2^-52 fall back to the plain fit.
  static std::expected<PcaProjection, ProjectionError> fit_weighted(std::span<const std::vector<double>> embeddings,
                                                                    std::span<const double> weights,
                                                                    RadialStrategy radial);

  // The embedding must have length `dimensionality()` (contract failure otherwise).
  core::SphericalPoint project(std::span<const double> embedding) const;
  core::ProjectedPoint project_rich(std::span<const double> embedding) const;

  // Share of the total variance the three axes explain, in [0, 1]; 1 without spread.
  double explained_variance_ratio() const;

  const RadialStrategy& radial() const { return radial_; }
  const std::array<std::vector<double>, 3>& axes() const { return axes_; }
  const std::vector<double>& mean() const { return mean_; }
  std::size_t dimensionality() const { return dimensionality_; }
  const std::array<double, 3>& eigenvalues() const { return eigenvalues_; }
  double total_variance() const { return total_variance_; }
  bool volumetric() const { return volumetric_; }
  // Volumetric placement puts points at their raw axis coordinates instead of on the
  // strategy's sphere; false after every fit.
  void set_volumetric(bool volumetric) { volumetric_ = volumetric; }

 private:
  PcaProjection(RadialStrategy radial, projection::TopAxes top, std::vector<double> mean, std::size_t dimensionality,
                double total_variance);

  struct AxisCoordinates {
    std::array<double, 3> c{};
    double residual = 0;
  };
  AxisCoordinates axis_coordinates(std::span<const double> embedding, double norm) const;
  double certainty(std::span<const double> embedding, double norm, double residual) const;
  core::SphericalPoint position(const std::array<double, 3>& c, double norm) const;

  RadialStrategy radial_;
  std::array<std::vector<double>, 3> axes_;
  std::vector<double> mean_;
  std::size_t dimensionality_ = 0;
  std::array<double, 3> eigenvalues_{};
  double total_variance_ = 0;
  bool volumetric_ = false;
};

namespace projection {

// The three leading axes of the centred rows (flat, row-major, `dim` columns) by power
// iteration, in the order found, each kept orthogonal to the earlier ones; eigenvalues are
// |Yᵀ Y v| / n. Start vectors come from one SplitMix64 seeded 0xdeadbeef.
TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim);

namespace detail {

// How each iteration applies Yᵀ Y: by two passes over the rows, or through the Gram matrix
// formed once. While all three axes carry spread both agree to rounding: on near-tied
// eigenvalues (gaps of 2% down to 1e-4, axes stopped as mixtures at the iteration limit) the
// axes were measured to differ by at most 1.0e-12. Axes left to rounding come out in the
// row-by-row form only.
enum class Route { Rows, Gram };

// Worst-case cost comparison (600 iterations) of the two routes for n rows of dimension d.
Route choose_route(std::size_t n, std::size_t d);

TopAxes power_iteration_top3(std::span<const double> rows, std::size_t dim, Route route);

}  // namespace detail
}  // namespace projection
}  // namespace zelvorin::embed
