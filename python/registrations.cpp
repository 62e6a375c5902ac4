/*
 * Builds the module's fixed table of names: one entry for each class or function definition that
 * the included python headers declare, collected into a function-local static array and handed out
 * as a span. The header says __all__ follows this order, so the array's order is the order Python
 * users see, and moving an entry changes it. Each entry refers to a definition made in another
 * file, for example the six report classes from reports.cpp and the query result classes from
 * results.cpp.
 */
#include "python/registrations.hpp"

#include <array>

#include "python/core_types.hpp"
#include "python/feedback.hpp"
#include "python/meta.hpp"
#include "python/nav.hpp"
#include "python/pipeline.hpp"
#include "python/projection.hpp"
#include "python/reports.hpp"
#include "python/results.hpp"
#include "python/self_tune.hpp"
#include "python/tuning.hpp"
#include "python/vectordb_bridge.hpp"
#include "python/vectordb_store.hpp"
#include "python/viz.hpp"

namespace zelvorin::python {

// The array is a function-local static, so it is built only on the first call. Every later call
// returns a span over that same storage, which stays alive for the rest of the program, so a
// caller may keep the span.
std::span<const bind::ModuleEntry> module_registrations() {
  using bind::entry;
  // Class template argument deduction takes the element type and the count from the entry list, so
  // adding or removing an entry needs no size to be edited.
  static const std::array registrations{
      entry(spherical_point_class),
      entry(cartesian_point_class),
      entry(geo_point_class),
      entry(angular_distance_function),
      entry(great_circle_distance_function),
      entry(chord_distance_function),
      entry(spherical_to_cartesian_function),
      entry(cartesian_to_spherical_function),
      entry(spherical_to_geo_function),
      entry(geo_to_spherical_function),
      entry(projected_point_class),
      entry(pca_projection_class),
      entry(random_projection_class),
      entry(kernel_pca_projection_class),
      entry(laplacian_eigenmap_class),
      entry(pipeline_class),
      entry(nearest_hit_class),
      entry(path_result_class),
      entry(path_step_class),
      entry(glob_info_class),
      entry(manifold_info_class),
      entry(category_summary_info_class),
      entry(bridge_item_info_class),
      entry(category_path_step_class),
      entry(category_path_result_class),
      entry(drill_down_hit_class),
      entry(inner_sphere_info_class),
      entry(domain_group_info_class),
      entry(projection_warning_info_class),
      entry(navigator_config_class),
      entry(navigator_report_class),
      entry(antipodal_report_class),
      entry(coverage_report_class),
      entry(voronoi_cell_class),
      entry(curvature_triple_class),
      entry(lune_report_class),
      entry(run_navigator_function),
      entry(visualize_function),
      entry(visualize_pipeline_function),
      entry(corpus_features_function),
      entry(auto_tune_function),
      entry(run_self_tune_function),
      entry(load_default_store_function),
      entry(append_to_default_store_function),
      entry(nearest_neighbor_meta_model_class),
      entry(distance_weighted_meta_model_class),
      entry(feedback_event_class),
      entry(feedback_aggregator_class),
      entry(in_memory_store_class),
      entry(vector_store_bridge_class),
  };
  // The static array converts implicitly to a span that covers every entry, in the order listed.
  return registrations;
}

}  // namespace zelvorin::python
