#pragma once
// Laplacian eigenmap over active dimensions: each embedding is reduced to the set of
// dimensions whose absolute value exceeds a threshold, items are linked to their k most
// Jaccard-similar items, and the three leading non-trivial eigenvectors of the symmetrically
// normalised affinity give the coordinates. New embeddings are placed by a Nyström-style
// extension against every training item.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "core/point.hpp"
#include "embed/projection.hpp"

namespace zelvorin::embed {

class LaplacianEigenmap {
 public:
  // Needs at least 4 embeddings and a non-empty first embedding. The other embeddings'
  // lengths are not compared with the first: each one's active set is taken over its own length.
  static std::expected<LaplacianEigenmap, ProjectionError> fit(std::span<const std::vector<double>> embeddings,
                                                               std::size_t k_neighbors, double active_threshold,
                                                               RadialStrategy radial);

  // Coordinates of any embedding (training or new) from its similarity to every training item.
  std::array<double, 3> out_of_sample_coordinates(std::span<const double> embedding) const;
  // Any length is accepted.
  core::SphericalPoint project(std::span<const double> embedding) const;
  // Certainty is tanh of the length of the three coordinates.
  core::ProjectedPoint project_rich(std::span<const double> embedding) const;

  const RadialStrategy& radial() const { return radial_; }
  // Per training item, its active dimensions in ascending order.
  const std::vector<std::vector<std::size_t>>& active_sets() const { return active_sets_; }
  // Weighted degree of each training item in the neighbour graph, floored at 1e-6.
  const std::vector<double>& degrees() const { return degrees_; }
  // Unit length, in descending order of their eigenvalues.
  const std::array<std::vector<double>, 3>& eigenvectors() const { return eigenvectors_; }
  double active_threshold() const { return active_threshold_; }
  // Length of the first training embedding; informational only.
  std::size_t dimensionality() const { return dimensionality_; }
  const std::array<double, 3>& eigenvalues() const { return eigenvalues_; }
  // Mean absolute value of the three eigenvalues.
  double connectivity_ratio() const { return connectivity_ratio_; }
  // The connectivity ratio, reported where callers expect a variance ratio.
  double explained_variance_ratio() const { return connectivity_ratio_; }

 private:
  LaplacianEigenmap() = default;

  RadialStrategy radial_;
  std::vector<std::vector<std::size_t>> active_sets_;
  std::vector<double> degrees_;
  std::array<std::vector<double>, 3> eigenvectors_;
  double active_threshold_ = 0;
  std::size_t dimensionality_ = 0;
  std::array<double, 3> eigenvalues_{};
  double connectivity_ratio_ = 0;
};

namespace laplacian {

// Ascending indices i with |x_i| > threshold; a NaN component is never active, and a NaN
// threshold makes nothing active.
std::vector<std::size_t> active_dims(std::span<const double> embedding, double threshold);

// |A∩B| / |A∪B| for two ascending index lists; 0 when both are empty.
double jaccard(std::span<const std::size_t> a, std::span<const std::size_t> b);

// The Jaccard similarity of `a` with each training set, in order.
std::vector<double> jaccard_similarities(std::span<const std::size_t> a,
                                         std::span<const std::vector<std::size_t>> training);

}  // namespace laplacian

}  // namespace zelvorin::embed
