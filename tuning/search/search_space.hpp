#pragma once
// What the auto-tuner may vary: one candidate list ("axis") per tunable knob of
// `PipelineConfig`, plus the projection kinds to try. Every configuration the tuner builds is a
// copy of a base configuration with only the governed fields replaced.
//
// The field list drives the dict and JSON forms: every axis is required, so a form that omits
// one is refused with "missing field `x`" naming the first absent axis in declaration order.
//
// Pca and KernelPca have no kind axes: a KernelPca entry is enumerated, drawn and proposed
// exactly like Pca, and the kernel settings always come from the base configuration.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/setup/config.hpp"
#include "support/record.hpp"

namespace zelvorin::tuner {

using pipeline::PipelineConfig;
using pipeline::ProjectionKind;

struct SearchSpace {
  std::vector<ProjectionKind> projection_kinds;
  std::vector<std::uint64_t> laplacian_k_neighbors;
  std::vector<double> laplacian_active_threshold;
  std::vector<std::uint64_t> umap_n_neighbors;
  std::vector<std::uint64_t> umap_n_epochs;
  std::vector<double> umap_category_weight;
  std::vector<double> umap_min_dist;
  std::vector<std::uint64_t> num_domain_groups;
  std::vector<double> low_evr_threshold;
  std::vector<double> overlap_artifact_territorial;
  std::vector<double> threshold_base;
  std::vector<double> threshold_evr_penalty;
  std::vector<double> min_evr_improvement;

  bool operator==(const SearchSpace&) const = default;

  // The built-in space: Pca and LaplacianEigenmap over three or so values per knob (7290
  // grid configurations).
  static SearchSpace defaults();
};

constexpr auto describe(record::Tag<SearchSpace>) {
  return record::fields(
      "SearchSpace", record::required("projection_kinds", &SearchSpace::projection_kinds),
      record::required("laplacian_k_neighbors", &SearchSpace::laplacian_k_neighbors),
      record::required("laplacian_active_threshold", &SearchSpace::laplacian_active_threshold),
      record::required("umap_n_neighbors", &SearchSpace::umap_n_neighbors),
      record::required("umap_n_epochs", &SearchSpace::umap_n_epochs),
      record::required("umap_category_weight", &SearchSpace::umap_category_weight),
      record::required("umap_min_dist", &SearchSpace::umap_min_dist),
      record::required("num_domain_groups", &SearchSpace::num_domain_groups),
      record::required("low_evr_threshold", &SearchSpace::low_evr_threshold),
      record::required("overlap_artifact_territorial", &SearchSpace::overlap_artifact_territorial),
      record::required("threshold_base", &SearchSpace::threshold_base),
      record::required("threshold_evr_penalty", &SearchSpace::threshold_evr_penalty),
      record::required("min_evr_improvement", &SearchSpace::min_evr_improvement));
}

// The axes, numbered in declaration order.
enum class Axis : std::uint8_t {
  ProjectionKinds,
  LaplacianKNeighbors,
  LaplacianActiveThreshold,
  UmapNNeighbors,
  UmapNEpochs,
  UmapCategoryWeight,
  UmapMinDist,
  NumDomainGroups,
  LowEvrThreshold,
  OverlapArtifactTerritorial,
  ThresholdBase,
  ThresholdEvrPenalty,
  MinEvrImprovement,
};

// The axis's field and dict key, e.g. "num_domain_groups".
std::string_view axis_name(Axis axis);

std::size_t axis_length(const SearchSpace& space, Axis axis);

// Sets the configuration field the axis governs to the axis's candidate at `position`; a
// position past the end is a contract failure.
void apply_candidate(const SearchSpace& space, Axis axis, std::size_t position, PipelineConfig& config);

// The six axes every configuration takes a value from, in table order (the validation order
// and the grid's digit order, fastest first).
inline constexpr std::array<Axis, 6> kCommonAxes = {
    Axis::NumDomainGroups, Axis::LowEvrThreshold,     Axis::OverlapArtifactTerritorial,
    Axis::ThresholdBase,   Axis::ThresholdEvrPenalty, Axis::MinEvrImprovement};

// The same six in the order random draws and proposals visit them; it differs from the table
// order, and changing it changes every configuration a seed yields.
inline constexpr std::array<Axis, 6> kCommonDrawAxes = {
    Axis::NumDomainGroups,     Axis::LowEvrThreshold,            Axis::ThresholdBase,
    Axis::ThresholdEvrPenalty, Axis::OverlapArtifactTerritorial, Axis::MinEvrImprovement};

// The axes of a kind's own settings, in validation, digit and draw order: two for
// LaplacianEigenmap, four for UmapSphere, none for Pca and KernelPca.
std::span<const Axis> kind_axes(ProjectionKind kind);

}  // namespace zelvorin::tuner
