/*
 * Defines the built-in search space and the axis helpers shared by sampling and validation. An
 * Axis value doubles as an index into SearchSpace's described field list for names and lengths.
 * apply_candidate maps it onto the PipelineConfig field it governs, and kind_axes lists the extra
 * axes each projection kind reads.
 */
#include "tuning/search/search_space.hpp"

#include "support/contract.hpp"

namespace zelvorin::tuner {

namespace {

// Static storage, so the spans kind_axes returns stay valid after it returns.
constexpr std::array<Axis, 2> kLaplacianAxes = {Axis::LaplacianKNeighbors, Axis::LaplacianActiveThreshold};
constexpr std::array<Axis, 4> kUmapAxes = {Axis::UmapNNeighbors, Axis::UmapNEpochs, Axis::UmapCategoryWeight,
                                           Axis::UmapMinDist};

template <class T>
const T& candidate(const std::vector<T>& list, std::size_t position) {
  // Turns an out-of-range position into a contract failure instead of reading past the vector.
  require(position < list.size(), "search axis position out of range");
  return list[position];
}

}  // namespace

SearchSpace SearchSpace::defaults() {
  SearchSpace s;
  // Three values per common axis give 3^6 = 729 Pca configurations and 729 · 3 · 3 = 6561
  // Laplacian ones, 7290 in all; the UMAP lists are filled even though UmapSphere is not listed,
  // since every axis is required.
  s.projection_kinds = {ProjectionKind::Pca, ProjectionKind::LaplacianEigenmap};
  s.laplacian_k_neighbors = {10, 15, 25};
  s.laplacian_active_threshold = {0.03, 0.05, 0.1};
  s.umap_n_neighbors = {10, 15, 30};
  s.umap_n_epochs = {150, 250};
  s.umap_category_weight = {0.0, 1.5, 3.0};
  s.umap_min_dist = {0.0, 0.1, 0.25};
  s.num_domain_groups = {3, 5, 7};
  s.low_evr_threshold = {0.25, 0.35, 0.45};
  s.overlap_artifact_territorial = {0.2, 0.3, 0.4};
  s.threshold_base = {0.4, 0.5, 0.6};
  s.threshold_evr_penalty = {0.2, 0.4, 0.6};
  s.min_evr_improvement = {0.05, 0.1, 0.15};
  return s;
}

std::string_view axis_name(Axis axis) {
  // Names come from describe's field list, so this holds only while the Axis enumerators stay in
  // that list's order.
  static constexpr auto names = record::field_names<SearchSpace>();
  const auto index = static_cast<std::size_t>(axis);
  // Guards Axis values cast from integers outside the thirteen enumerators.
  require(index < names.size(), "search axis out of range");
  return names[index];
}

std::size_t axis_length(const SearchSpace& space, Axis axis) {
  std::size_t length = 0;
  // Visits the field at the axis's index and reads its vector size; the generic lambda serves
  // every element type.
  record::visit_field<SearchSpace>(static_cast<std::size_t>(axis),
                                   [&](const auto& each) { length = each.get(space).size(); });
  return length;
}

void apply_candidate(const SearchSpace& space, Axis axis, std::size_t position, PipelineConfig& config) {
  switch (axis) {
    case Axis::ProjectionKinds:
      config.projection_kind = candidate(space.projection_kinds, position);
      return;
    case Axis::LaplacianKNeighbors:
      config.laplacian.k_neighbors = candidate(space.laplacian_k_neighbors, position);
      return;
    case Axis::LaplacianActiveThreshold:
      config.laplacian.active_threshold = candidate(space.laplacian_active_threshold, position);
      return;
    case Axis::UmapNNeighbors:
      config.umap.n_neighbors = candidate(space.umap_n_neighbors, position);
      return;
    case Axis::UmapNEpochs:
      config.umap.n_epochs = candidate(space.umap_n_epochs, position);
      return;
    case Axis::UmapCategoryWeight:
      config.umap.category_weight = candidate(space.umap_category_weight, position);
      return;
    case Axis::UmapMinDist:
      config.umap.min_dist = candidate(space.umap_min_dist, position);
      return;
    case Axis::NumDomainGroups:
      config.routing.num_domain_groups = candidate(space.num_domain_groups, position);
      return;
    case Axis::LowEvrThreshold:
      config.routing.low_evr_threshold = candidate(space.low_evr_threshold, position);
      return;
    case Axis::OverlapArtifactTerritorial:
      config.bridges.overlap_artifact_territorial = candidate(space.overlap_artifact_territorial, position);
      return;
    case Axis::ThresholdBase:
      config.bridges.threshold_base = candidate(space.threshold_base, position);
      return;
    case Axis::ThresholdEvrPenalty:
      config.bridges.threshold_evr_penalty = candidate(space.threshold_evr_penalty, position);
      return;
    case Axis::MinEvrImprovement:
      config.inner_sphere.min_evr_improvement = candidate(space.min_evr_improvement, position);
      return;
  }
  // Reached only by an Axis value outside the enumerators, since each case returns.
  contract_failure("search axis out of range");
}

std::span<const Axis> kind_axes(ProjectionKind kind) {
  switch (kind) {
    case ProjectionKind::LaplacianEigenmap:
      return kLaplacianAxes;
    case ProjectionKind::UmapSphere:
      return kUmapAxes;
    case ProjectionKind::Pca:
    case ProjectionKind::KernelPca:
      // Empty span: these kinds draw and validate only the common axes.
      return {};
  }
  // Fallback for a ProjectionKind value outside the four enumerators.
  return {};
}

}  // namespace zelvorin::tuner
