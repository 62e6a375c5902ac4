#pragma once
// The pipeline configuration: one plain value that steers a build (projection family, its
// settings, and the settings of the category layer). Every field has a default, so a
// value-initialised `PipelineConfig{}` is the default configuration, and each sub-record's
// own `{}` equals the matching member of it.
//
// Each record's field list (`describe`, support/record.hpp) drives its JSON form here and its
// dict form in the binding layer: every field is optional and takes its default when absent.
// The JSON form is written as an object with the fields in declaration order and read from
// an object or from an array of the field values in declaration order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/json/json_writer.hpp"
#include "support/record.hpp"

namespace zelvorin::pipeline {

// The fitted projection families, in code order 0 to 3.
enum class ProjectionKind : std::uint8_t { Pca, KernelPca, LaplacianEigenmap, UmapSphere };

inline constexpr std::array<ProjectionKind, 4> kProjectionKinds = {
    ProjectionKind::Pca, ProjectionKind::KernelPca, ProjectionKind::LaplacianEigenmap,
    ProjectionKind::UmapSphere};

constexpr auto describe(record::Tag<ProjectionKind>) {
  return record::variants<ProjectionKind>("ProjectionKind",
                                          {"Pca", "KernelPca", "LaplacianEigenmap", "UmapSphere"});
}

// The kinds are listed in several places (here, their short names, the fitted-projection
// variant); each list is checked against `kProjectionKinds`, so a kind missing from one fails to
// build. The list itself holds every kind once, in code order.
static_assert([] {
  for (std::size_t i = 0; i < kProjectionKinds.size(); ++i) {
    if (static_cast<std::size_t>(kProjectionKinds[i]) != i) return false;
  }
  return true;
}());
static_assert(describe(record::Tag<ProjectionKind>{}).names.size() == kProjectionKinds.size());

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

constexpr auto describe(record::Tag<InnerSphereConfig>) {
  return record::fields("InnerSphereConfig",
                        record::field("min_size", &InnerSphereConfig::min_size),
                        record::field("min_evr_improvement", &InnerSphereConfig::min_evr_improvement),
                        record::field("kernel_pca_min_size", &InnerSphereConfig::kernel_pca_min_size),
                        record::field("min_kernel_improvement", &InnerSphereConfig::min_kernel_improvement));
}

struct BridgeConfig {
  double threshold_base = 0.5;
  double threshold_evr_penalty = 0.4;
  double overlap_artifact_territorial = 0.3;
  double balanced_affinity_quantile = 0.25;
  double min_evr_for_classification = 0.2;

  bool operator==(const BridgeConfig&) const = default;
};

constexpr auto describe(record::Tag<BridgeConfig>) {
  return record::fields("BridgeConfig",
                        record::field("threshold_base", &BridgeConfig::threshold_base),
                        record::field("threshold_evr_penalty", &BridgeConfig::threshold_evr_penalty),
                        record::field("overlap_artifact_territorial", &BridgeConfig::overlap_artifact_territorial),
                        record::field("balanced_affinity_quantile", &BridgeConfig::balanced_affinity_quantile),
                        record::field("min_evr_for_classification", &BridgeConfig::min_evr_for_classification));
}

struct RoutingConfig {
  std::size_t num_domain_groups = 5;
  double group_routing_alpha = 0.8;
  double low_evr_threshold = 0.35;

  bool operator==(const RoutingConfig&) const = default;
};

constexpr auto describe(record::Tag<RoutingConfig>) {
  return record::fields("RoutingConfig",
                        record::field("num_domain_groups", &RoutingConfig::num_domain_groups),
                        record::field("group_routing_alpha", &RoutingConfig::group_routing_alpha),
                        record::field("low_evr_threshold", &RoutingConfig::low_evr_threshold));
}

struct LaplacianConfig {
  std::size_t k_neighbors = 15;
  double active_threshold = 0.05;

  bool operator==(const LaplacianConfig&) const = default;
};

constexpr auto describe(record::Tag<LaplacianConfig>) {
  return record::fields("LaplacianConfig",
                        record::field("k_neighbors", &LaplacianConfig::k_neighbors),
                        record::field("active_threshold", &LaplacianConfig::active_threshold));
}

struct UmapConfig {
  std::size_t n_neighbors = 15;
  std::size_t n_epochs = 200;
  double category_weight = 1.5;
  double min_dist = 0.1;
  double warm_start_anchor = 0.0;
  std::uint64_t seed = 0xA1B2C3D4;

  bool operator==(const UmapConfig&) const = default;
};

constexpr auto describe(record::Tag<UmapConfig>) {
  return record::fields("UmapConfig",
                        record::field("n_neighbors", &UmapConfig::n_neighbors),
                        record::field("n_epochs", &UmapConfig::n_epochs),
                        record::field("category_weight", &UmapConfig::category_weight),
                        record::field("min_dist", &UmapConfig::min_dist),
                        record::field("warm_start_anchor", &UmapConfig::warm_start_anchor),
                        record::field("seed", &UmapConfig::seed));
}

struct SpatialConfig {
  std::size_t coverage_samples = 100000;
  std::size_t exclusivity_samples = 30000;
  std::size_t voronoi_samples = 100000;

  bool operator==(const SpatialConfig&) const = default;
};

constexpr auto describe(record::Tag<SpatialConfig>) {
  return record::fields("SpatialConfig",
                        record::field("coverage_samples", &SpatialConfig::coverage_samples),
                        record::field("exclusivity_samples", &SpatialConfig::exclusivity_samples),
                        record::field("voronoi_samples", &SpatialConfig::voronoi_samples));
}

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

  // Appends the member `member` holding the configuration in object form to the object that
  // `out` is writing; never fails (non-finite floats become null).
  static void write_json(json::Writer& out, std::string_view member, const PipelineConfig& config);
};

constexpr auto describe(record::Tag<PipelineConfig>) {
  return record::fields("PipelineConfig",
                        record::field("projection_kind", &PipelineConfig::projection_kind),
                        record::field("inner_sphere", &PipelineConfig::inner_sphere),
                        record::field("bridges", &PipelineConfig::bridges),
                        record::field("routing", &PipelineConfig::routing),
                        record::field("laplacian", &PipelineConfig::laplacian),
                        record::field("umap", &PipelineConfig::umap),
                        record::field("spatial", &PipelineConfig::spatial),
                        record::field("min_category_size", &PipelineConfig::min_category_size));
}

}  // namespace zelvorin::pipeline
