#pragma once
// The pipeline configuration: one plain value that steers a build (projection family, its
// settings, and the settings of the category layer). Every field has a default, so a
// value-initialised `PipelineConfig{}` is the default configuration, and each sub-record's
// own `{}` equals the matching member of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelvorin::embed {

// The fitted projection families, in code order 0 to 3.
enum class ProjectionKind : std::uint8_t { Pca, KernelPca, LaplacianEigenmap, UmapSphere };

inline constexpr std::array<ProjectionKind, 4> kProjectionKinds = {
    ProjectionKind::Pca, ProjectionKind::KernelPca, ProjectionKind::LaplacianEigenmap,
    ProjectionKind::UmapSphere};

// "Pca", "KernelPca", "LaplacianEigenmap", "UmapSphere": the names both written forms use.
std::string_view variant_name(ProjectionKind kind);

// "pca", "kernel_pca", "laplacian_eigenmap", "umap_sphere": shown by the `projection_kind`
// properties only; no reader accepts them.
std::string_view short_name(ProjectionKind kind);

// Maps a variant name (exact bytes) to its kind, else the unknown-variant message
// "unknown variant `x`, expected one of `Pca`, `KernelPca`, `LaplacianEigenmap`, `UmapSphere`".
std::expected<ProjectionKind, std::string> variant_index(std::string_view name);

struct InnerSphereConfig {
  std::size_t min_size = 20;
  double min_evr_improvement = 0.1;
  std::size_t kernel_pca_min_size = 80;
  double min_kernel_improvement = 0.05;

  bool operator==(const InnerSphereConfig&) const = default;
};

struct BridgeConfig {
  double threshold_base = 0.5;
  double threshold_evr_penalty = 0.4;
  double overlap_artifact_territorial = 0.3;
  double balanced_affinity_quantile = 0.25;
  double min_evr_for_classification = 0.2;

  bool operator==(const BridgeConfig&) const = default;
};

struct RoutingConfig {
  std::size_t num_domain_groups = 5;
  double group_routing_alpha = 0.8;
  double low_evr_threshold = 0.35;

  bool operator==(const RoutingConfig&) const = default;
};

struct LaplacianConfig {
  std::size_t k_neighbors = 15;
  double active_threshold = 0.05;

  bool operator==(const LaplacianConfig&) const = default;
};

struct UmapConfig {
  std::size_t n_neighbors = 15;
  std::size_t n_epochs = 200;
  double category_weight = 1.5;
  double min_dist = 0.1;
  double warm_start_anchor = 0.0;
  std::uint64_t seed = 0xA1B2C3D4;

  bool operator==(const UmapConfig&) const = default;
};

struct SpatialConfig {
  std::size_t coverage_samples = 100000;
  std::size_t exclusivity_samples = 30000;
  std::size_t voronoi_samples = 100000;

  bool operator==(const SpatialConfig&) const = default;
};

// Fields in declaration order: the key order of the written forms and the element order of
// the positional JSON form.
struct PipelineConfig {
  ProjectionKind projection_kind = ProjectionKind::Pca;
  InnerSphereConfig inner_sphere;
  BridgeConfig bridges;
  RoutingConfig routing;
  LaplacianConfig laplacian;
  UmapConfig umap;
  SpatialConfig spatial;
  std::size_t min_category_size = 1;

  // Floats compare by IEEE equality, so a configuration holding NaN never equals itself.
  bool operator==(const PipelineConfig&) const = default;
};

}  // namespace zelvorin::embed
