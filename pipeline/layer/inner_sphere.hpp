#pragma once
// Inner spheres: a private projection fitted to one category's (or one domain group's) items
// when the global projection explains them poorly, and the choice between its linear and
// kernel candidates.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/layer/category_layer.hpp"
#include "pipeline/setup/any_projection.hpp"
#include "pipeline/setup/config.hpp"
#include "support/log.hpp"

namespace zelvorin::pipeline::category {

// The sphere of the item set `items` (indices into `embeddings`, kept in the given order), or
// nothing when PCA fails or does not improve on the members' mean certainty under `global` by
// at least `min_evr_improvement`. The caller applies the size gate. An index beyond
// `embeddings` is a contract failure.
std::optional<InnerSphere> build_inner_sphere(std::span<const std::size_t> items,
                                              std::span<const std::vector<double>> embeddings,
                                              const AnyProjection& global, const InnerSphereConfig& config);

// The spheres of many item sets, fitted in parallel, with the log events of each fit held back.
struct InnerSphereFits {
  std::vector<std::optional<InnerSphere>> spheres;  // slot i: `build_inner_sphere` of set i
  std::vector<std::vector<log::Event>> events;      // slot i: what the fit of set i logged
};

// `build_inner_sphere` of every item set; each slot holds what a serial run gives. A batch of
// little work runs on the calling thread, one set after another. Otherwise the largest fits
// start first, and fits start only while the working copies of the running ones stay
// within the size of `embeddings` (one runs whatever its size), so the peak memory of the
// build grows by at most the input's size. The events are not emitted: the caller emits them
// in the order a serial run would have.
InnerSphereFits build_inner_spheres(std::span<const std::span<const std::size_t>> item_sets,
                                    std::span<const std::vector<double>> embeddings, const AnyProjection& global,
                                    const InnerSphereConfig& config);

// The decisions of `build_inner_sphere`, apart so that their bounds can be checked without fits.
namespace inner {

// A sphere is worth keeping only when PCA beats the global certainty by the configured margin;
// the difference is taken as a double, so 0.6 against 0.5 falls just short of 0.1.
bool pca_improves(double pca_evr, double global_subset_evr, const InnerSphereConfig& config);

// Whether a set of `count` items fits the kernel candidate: from `kernel_pca_min_size` up to
// the kernel fit's own cost-warning size. A larger set keeps its PCA sphere, since
// the n × n kernel of a large category would cost gigabytes and minutes for every build.
bool tries_kernel(std::size_t count, const InnerSphereConfig& config);

// The kernel candidate replaces PCA only when it is strictly better by the configured margin.
bool prefers_kernel(double kernel_evr, double pca_evr, const InnerSphereConfig& config);

}  // namespace inner
}  // namespace zelvorin::pipeline::category

namespace zelvorin::pipeline {

// The k members of category `name` nearest the query, inside its inner sphere when it has one;
// an unknown name gives none.
std::vector<DrillDownResult> drill_down(const CategoryLayer& layer, std::string_view name,
                                        std::span<const double> query, const AnyProjection& projection, std::size_t k);
// The same with the query's global projection already made (`projected` = projection.project(query)),
// for a caller that drills into several categories with one query.
std::vector<DrillDownResult> drill_down(const CategoryLayer& layer, std::string_view name,
                                        std::span<const double> query, const core::SphericalPoint& projected,
                                        std::size_t k);
// The k members of domain group `group`'s sphere nearest the query; none without a sphere.
std::vector<DrillDownResult> group_sphere_nearest(const CategoryLayer& layer, std::size_t group,
                                                  std::span<const double> query, std::size_t k);
// One report per category sphere, by category index.
std::vector<InnerSphereReport> inner_sphere_reports(const CategoryLayer& layer);

}  // namespace zelvorin::pipeline
