#pragma once
// One fitted projection of whichever family the configuration chose. The pipeline, its index
// and its callers project, ask for the explained variance ratio and copy through it without
// knowing the family.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/point.hpp"
#include "embed/kernel_pca.hpp"
#include "embed/laplacian.hpp"
#include "embed/pca.hpp"
#include "embed/umap_graph.hpp"
#include "embed/umap_layout.hpp"
#include "pipeline/setup/config.hpp"

namespace zelvorin::pipeline {

using embed::ProjectionError;

class AnyProjection {
 public:
  // The variants, in the order of `ProjectionKind`.
  using Variant = std::variant<embed::PcaProjection, embed::KernelPcaProjection, embed::LaplacianEigenmap,
                               embed::UmapSphereProjection>;

  // `kind` reads the variant's index as the kind, so the two lists must agree.
  static_assert(std::variant_size_v<Variant> == kProjectionKinds.size(), "one variant per projection kind");
  static_assert(std::is_same_v<std::variant_alternative_t<std::size_t(ProjectionKind::Pca), Variant>,
                               embed::PcaProjection> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(ProjectionKind::KernelPca), Variant>,
                               embed::KernelPcaProjection> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(ProjectionKind::LaplacianEigenmap), Variant>,
                               embed::LaplacianEigenmap> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(ProjectionKind::UmapSphere), Variant>,
                               embed::UmapSphereProjection>,
                "the variant holds the kinds in their code order");

  explicit AnyProjection(Variant held) : held_(std::move(held)) {}

  // Fits the family `config.projection_kind` names, with the radial strategy Magnitude: PCA
  // weighted by 1/sqrt(category size) and made volumetric; kernel PCA with the median
  // bandwidth; the Laplacian eigenmap with `config.laplacian`; the sphere layout with class
  // indices in order of first appearance. A family's error is returned unchanged.
  static std::expected<AnyProjection, ProjectionError> fit(std::span<const std::vector<double>> embeddings,
                                                           std::span<const std::string> categories,
                                                           const PipelineConfig& config);

  // Projects with the held family; a wrong length is that family's contract failure (the
  // Laplacian eigenmap accepts any length).
  core::SphericalPoint project(std::span<const double> embedding) const;
  core::ProjectedPoint project_rich(std::span<const double> embedding) const;

  // In [0, 1]: PCA's and kernel PCA's share of the variance in three axes (1.0 when there is
  // none), the eigenmap's connectivity ratio, the layout's neighbour preservation.
  double explained_variance_ratio() const;

  // The length of the embeddings the projection was fitted on.
  std::size_t input_dimension() const;

  ProjectionKind kind() const { return static_cast<ProjectionKind>(held_.index()); }
  // "pca", "kernel_pca", "laplacian_eigenmap" or "umap_sphere".
  std::string_view short_name() const;

  // An independent copy (a large layout's forest is shared, as its holder shares it).
  AnyProjection clone() const { return *this; }

  const Variant& held() const { return held_; }

 private:
  Variant held_;
};

// Class indices in order of first appearance: ["b", "a", "b", "c"] gives [0, 1, 0, 2].
std::vector<std::uint32_t> class_indices(std::span<const std::string> categories);

// The layout settings a pipeline hands to the sphere layout.
embed::UmapLayoutConfig umap_layout_config(const PipelineConfig& config);

// Lays out a prepared neighbour graph as `fit` would lay out its own (the tuner's path).
std::expected<AnyProjection, ProjectionError> fit_umap_layout(const embed::UmapGraph& graph,
                                                              std::span<const std::string> categories,
                                                              const PipelineConfig& config);

}  // namespace zelvorin::pipeline
