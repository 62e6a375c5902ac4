/*
 * Fits whichever of four projection families the configuration names, then answers projection and
 * ratio queries through the one held in a variant. fit prepares each family's input from the
 * category labels: weights for PCA and class indices for the sphere layout. A family's error comes
 * back unchanged through wrap. project, project_rich and input_dimension forward through
 * std::visit, and explained_variance_ratio maps each family to its own measure.
 */
#include "pipeline/setup/any_projection.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/constants.hpp"
#include "support/contract.hpp"

namespace zelvorin::pipeline {

using embed::RadialStrategy;

namespace {

// Weight of item i = 1/sqrt(size of its category), so every category counts alike.
std::vector<double> category_weights(std::span<const std::string> categories) {
  // The map's keys view the caller's strings, which outlive this call. With three "a" and one "b"
  // the weights are 1/sqrt(3), about 0.577, for each "a" and 1.0 for the "b".
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const std::string& c : categories) ++counts[c];
  std::vector<double> weights;
  weights.reserve(categories.size());
  for (const std::string& c : categories) weights.push_back(1.0 / std::sqrt(static_cast<double>(counts[c])));
  return weights;
}

// Share of `total` in the three eigenvalues, clamped to [0, 1]; 1.0 when there is no variance.
double variance_share(const std::array<double, 3>& eigenvalues, double total) {
  // A near-zero total answers 1.0 before any division, which is how identical embeddings report a
  // full ratio.
  if (total < core::kNearZero) return 1.0;
  // The clamp keeps the result in [0, 1] even when the summed eigenvalues exceed the total or go
  // negative.
  return std::clamp((eigenvalues[0] + eigenvalues[1] + eigenvalues[2]) / total, 0.0, 1.0);
}

template <class T>
std::expected<AnyProjection, ProjectionError> wrap(std::expected<T, ProjectionError> fitted) {
  if (!fitted) return std::unexpected(fitted.error());
  return AnyProjection(std::move(*fitted));
}

}  // namespace

std::vector<std::uint32_t> class_indices(std::span<const std::string> categories) {
  std::unordered_map<std::string_view, std::uint32_t> index;
  std::vector<std::uint32_t> out;
  out.reserve(categories.size());
  for (const std::string& c : categories) {
    // index.size() is read before the insertion, so a new label gets the count of labels seen so
    // far; a repeat inserts nothing and reuses its slot.
    auto [slot, inserted] = index.try_emplace(c, static_cast<std::uint32_t>(index.size()));
    out.push_back(slot->second);
  }
  return out;
}

embed::UmapLayoutConfig umap_layout_config(const PipelineConfig& config) {
  const UmapConfig& u = config.umap;
  // The learning rate and negative sample rate are fixed here; every other setting is copied from
  // config.umap.
  return embed::UmapLayoutConfig{
      .n_neighbors = u.n_neighbors,
      .n_epochs = u.n_epochs,
      .learning_rate = 0.05,
      .negative_sample_rate = 5,
      .category_weight = u.category_weight,
      .min_dist = u.min_dist,
      .warm_start_anchor = u.warm_start_anchor,
      .seed = u.seed,
  };
}

std::expected<AnyProjection, ProjectionError> AnyProjection::fit(std::span<const std::vector<double>> embeddings,
                                                                 std::span<const std::string> categories,
                                                                 const PipelineConfig& config) {
  const RadialStrategy radial = RadialStrategy::magnitude();
  switch (config.projection_kind) {
    case ProjectionKind::Pca: {
      // Only PCA and the sphere layout read the categories, so only they can fail on a label list
      // of the wrong length.
      const std::vector<double> weights = category_weights(categories);
      auto fitted = embed::PcaProjection::fit_weighted(embeddings, weights, radial);
      if (!fitted) return std::unexpected(fitted.error());
      fitted->set_volumetric(true);  // items sit at their raw three coordinates
      return AnyProjection(std::move(*fitted));
    }
    case ProjectionKind::KernelPca:
      return wrap(embed::KernelPcaProjection::fit(embeddings, std::nullopt, radial));
    case ProjectionKind::LaplacianEigenmap:
      return wrap(embed::LaplacianEigenmap::fit(embeddings, config.laplacian.k_neighbors,
                                                config.laplacian.active_threshold, radial));
    case ProjectionKind::UmapSphere: {
      const std::vector<std::uint32_t> labels = class_indices(categories);
      return wrap(embed::UmapSphereProjection::fit(embeddings, std::span<const std::uint32_t>(labels), radial,
                                                   umap_layout_config(config)));
    }
  }
  // Each case returns, so this is reached only by a kind value outside the enumerators.
  contract_failure("unknown projection kind");
}

std::expected<AnyProjection, ProjectionError> fit_umap_layout(const embed::UmapGraph& graph,
                                                              std::span<const std::string> categories,
                                                              const PipelineConfig& config) {
  // Uses the same labels, radial strategy and layout settings as fit's UmapSphere branch, so a
  // prepared graph lays out as the full fit does.
  const std::vector<std::uint32_t> labels = class_indices(categories);
  return wrap(embed::UmapSphereProjection::fit_layout(graph, std::span<const std::uint32_t>(labels),
                                                      RadialStrategy::magnitude(), umap_layout_config(config)));
}

core::SphericalPoint AnyProjection::project(std::span<const double> embedding) const {
  return std::visit([&](const auto& p) { return p.project(embedding); }, held_);
}

core::ProjectedPoint AnyProjection::project_rich(std::span<const double> embedding) const {
  return std::visit([&](const auto& p) { return p.project_rich(embedding); }, held_);
}

double AnyProjection::explained_variance_ratio() const {
  struct Ratio {
    double operator()(const embed::PcaProjection& p) const { return variance_share(p.eigenvalues(), p.total_variance()); }
    double operator()(const embed::KernelPcaProjection& p) const {
      if (p.total() < core::kNearZero) return 1.0;
      // Kernel PCA's eigenvalues are measured against its total times the training point count;
      // the near-zero check runs on the unscaled total first.
      return variance_share(p.eigenvalues(), p.total() * static_cast<double>(p.num_training_points()));
    }
    // These two ratios are passed through as their families report them, without the clamp.
    double operator()(const embed::LaplacianEigenmap& p) const { return p.connectivity_ratio(); }
    double operator()(const embed::UmapSphereProjection& p) const { return p.neighbor_preservation(); }
  };
  return std::visit(Ratio{}, held_);
}

std::size_t AnyProjection::input_dimension() const {
  return std::visit([](const auto& p) { return p.dimensionality(); }, held_);
}

std::string_view AnyProjection::short_name() const {
  return pipeline::short_name(kind());
}

}  // namespace zelvorin::pipeline
