/*
 * Turns the library navigator's report and its parts into the Python-facing records declared in
 * the header, then defines one class per record. Each from_navigator copies a fixed subset of the
 * library fields. NavigatorReport::from_navigator is the entry point: it calls the other five
 * converters, using convert_all for the list fields, so a whole navigator report becomes a tree of
 * records in one pass.
 */
#include "python/reports.hpp"

#include "python/bind/declare.hpp"
#include "python/convert_all.hpp"

namespace zelvorin::python {

namespace nav = pipeline::navigator;

AntipodalReport AntipodalReport::from_navigator(const nav::AntipodalReport& report) {
  // Only the size of the antipodal item list is kept, stored as antipodal_item_count; the items
  // themselves are not copied.
  return {report.category_name, report.antipodal_coherence, report.antipodal_items.size(),
          report.dominant_antipodal_category};
}

CoverageReport CoverageReport::from_navigator(const spatial::CoverageReport& report) {
  return {report.coverage_fraction, report.covered_area, report.overlap_area, report.void_samples,
          report.total_samples};
}

VoronoiCell VoronoiCell::from_navigator(const nav::VoronoiCell& cell) {
  return {cell.category_name,          cell.cell_area, cell.item_count, cell.territorial_efficiency,
          cell.graph_neighbor_overlap, cell.voronoi_neighbors};
}

CurvatureTriple CurvatureTriple::from_navigator(const nav::CurvatureTriple& triple) {
  // The library triple's categories range is copied into a vector by its begin and end.
  return {{triple.categories.begin(), triple.categories.end()}, triple.excess};
}

LuneReport LuneReport::from_navigator(const nav::LuneReport& lune) {
  return {lune.category_a,        lune.category_b, lune.a_leaning_count, lune.b_leaning_count,
          lune.on_bisector_count, lune.asymmetry};
}

NavigatorReport NavigatorReport::from_navigator(const nav::NavigatorReport& report) {
  // Aggregate initialisation is positional, so these values must stay in the order of
  // NavigatorReport's fields: antipodal, coverage, voronoi, top_curvature_triples, lunes, then the
  // two counts and the ratio.
  return {convert_all(report.antipodal, &AntipodalReport::from_navigator),
          CoverageReport::from_navigator(report.coverage.report),
          convert_all(report.voronoi.cells, &VoronoiCell::from_navigator),
          convert_all(report.curvature.top_curvature_triples, &CurvatureTriple::from_navigator),
          convert_all(report.lunes, &LuneReport::from_navigator),
          report.num_categories,
          report.num_items,
          report.explained_variance_ratio};
}

// ---- the classes ----------------------------------------------------------------------------

using bind::ClassBuilder;

// Each class takes its properties from the record's describe field list; no repr or equality is
// added here.
const bind::ClassDef navigator_report_class = ClassBuilder<NavigatorReport>("NavigatorReport").record_properties().build();
const bind::ClassDef antipodal_report_class = ClassBuilder<AntipodalReport>("AntipodalReport").record_properties().build();
const bind::ClassDef coverage_report_class = ClassBuilder<CoverageReport>("CoverageReport").record_properties().build();
const bind::ClassDef voronoi_cell_class = ClassBuilder<VoronoiCell>("VoronoiCell").record_properties().build();
const bind::ClassDef curvature_triple_class = ClassBuilder<CurvatureTriple>("CurvatureTriple").record_properties().build();
const bind::ClassDef lune_report_class = ClassBuilder<LuneReport>("LuneReport").record_properties().build();

}  // namespace zelvorin::python
