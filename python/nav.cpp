/*
 * Exposes the navigator to Python as a mutable NavigatorConfig class and a run_navigator function
 * over a built Pipeline. navigate turns the pipeline's exported points into parallel position and
 * label vectors. It passes them, with the layer and explained variance ratio, to the library
 * navigator and wraps the result as a NavigatorReport. Each config property reads its field
 * directly and writes it through the one assign template.
 */
#include "python/nav.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/export.hpp"
#include "python/bind/declare.hpp"
#include "python/pipeline.hpp"
#include "support/format.hpp"

namespace zelvorin::python {

namespace {

using pipeline::navigator::NavigatorConfig;

NavigatorConfig make_config(double antipodal_radius, std::uint64_t coverage_samples, double geodesic_epsilon,
                            std::uint64_t density_bins, std::uint64_t voronoi_samples,
                            std::uint64_t exclusivity_samples, std::uint64_t curvature_top_n, double gap_sharpness) {
  // The eight arguments must stay in the order NavigatorConfig takes them. Swapped neighbours of
  // one type, such as two uint64 sample counts, would be accepted with no complaint.
  return {antipodal_radius, coverage_samples,    geodesic_epsilon, density_bins,
          voronoi_samples,  exclusivity_samples, curvature_top_n,  gap_sharpness};
}

// One setter per field: the member pointer is the template argument, and the value type comes from
// the member's own type.
template <auto Field>
void assign(NavigatorConfig& config, typename bind::detail::Member<decltype(Field)>::Type value) {
  config.*Field = value;
}

std::string config_text(const NavigatorConfig& c) {
  // Only two of the eight settings are shown; NavigatorConfig() with the Python defaults prints
  // NavigatorConfig(coverage_samples=200000, voronoi_samples=200000).
  return text::format("NavigatorConfig(coverage_samples={}, voronoi_samples={})", c.coverage_samples,
                      c.voronoi_samples);
}

NavigatorReport run_navigator(const PyPipeline& pipeline, std::optional<NavigatorConfig> config) {
  // None gives a value-initialised NavigatorConfig{}, not the Python constructor's keyword
  // defaults.
  return navigate(pipeline.inner, config.value_or(NavigatorConfig{}));
}

}  // namespace

// Runs with the interpreter lock held, as the module's other report and export calls do.
NavigatorReport navigate(const pipeline::Pipeline& pipeline, const NavigatorConfig& config) {
  std::vector<core::SphericalPoint> positions;
  std::vector<std::string> labels;
  std::vector<pipeline::ExportedPoint> exported = pipeline::exported_points(pipeline);
  positions.reserve(exported.size());
  labels.reserve(exported.size());
  // Index i of positions and labels describes the same exported point, and only r, theta and phi
  // are kept.
  for (pipeline::ExportedPoint& p : exported) {
    positions.push_back({p.r, p.theta, p.phi});
    labels.push_back(std::move(p.category));
  }
  // The categories have been moved out, so exported is emptied before the navigator runs.
  exported = {};
  return NavigatorReport::from_navigator(pipeline::navigator::run_navigator(
      pipeline.layer(), positions, labels, pipeline.explained_variance_ratio(), config));
}

using bind::keyword;
using bind::none;
using bind::optional;
using bind::required;
using NC = NavigatorConfig;

const bind::ClassDef navigator_config_class =
    bind::ClassBuilder<NC>("NavigatorConfig")
        .constructor<&make_config>({optional("antipodal_radius", 0.5), optional("coverage_samples", 200000),
                                    optional("geodesic_epsilon", 0.3), optional("density_bins", 20),
                                    optional("voronoi_samples", 200000), optional("exclusivity_samples", 50000),
                                    optional("curvature_top_n", 20), optional("gap_sharpness", 5.0)})
        .property<&NC::antipodal_radius, &assign<&NC::antipodal_radius>>("antipodal_radius")
        .property<&NC::coverage_samples, &assign<&NC::coverage_samples>>("coverage_samples")
        .property<&NC::geodesic_epsilon, &assign<&NC::geodesic_epsilon>>("geodesic_epsilon")
        .property<&NC::density_bins, &assign<&NC::density_bins>>("density_bins")
        .property<&NC::voronoi_samples, &assign<&NC::voronoi_samples>>("voronoi_samples")
        .property<&NC::exclusivity_samples, &assign<&NC::exclusivity_samples>>("exclusivity_samples")
        .property<&NC::curvature_top_n, &assign<&NC::curvature_top_n>>("curvature_top_n")
        .property<&NC::gap_sharpness, &assign<&NC::gap_sharpness>>("gap_sharpness")
        .repr<&config_text>()
        .build();

const bind::FunctionDef run_navigator_function = bind::function<&run_navigator>(
    "run_navigator", {required("pipeline"), keyword("config", none)});

}  // namespace zelvorin::python
