/*
 * Declares six records: the navigator's top-level report and the five kinds of entry it holds.
 * Each record has a static from_navigator converter and a describe function whose field list
 * drives its Python properties. NavigatorReport nests the other five: four of them as lists and
 * one CoverageReport. The strings in describe are the property names Python sees, so renaming a
 * string renames the property even when the member keeps its name. The macro at the end pairs each
 * record type with its ClassDef as a value object.
 */
#pragma once
// The navigator's report classes: plain records copied out of the library's navigator report,
// keeping only what the Python surface shows. Each record's field list is its class's property
// table. They have no repr or equality of their own: Python's defaults (identity) apply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/navigator/navigator.hpp"
#include "python/bind/types.hpp"
#include "support/record.hpp"

namespace zelvorin::python {

// One row of the antipodal section, keyed by category name.
struct AntipodalReport {
  std::string category_name;
  double antipodal_coherence = 0;
  // Holds a count of items, not the items: from_navigator stores only the size of the library list
  // here.
  std::uint64_t antipodal_item_count = 0;
  // This is the only field in this file declared with record::field instead of record::required;
  // it is an optional value and may be absent.
  std::optional<std::string> dominant_antipodal_category;

  static AntipodalReport from_navigator(const pipeline::navigator::AntipodalReport& report);
};
// Each entry pairs a Python-visible name with a member pointer. For every record in this file the
// name string matches the member name.
constexpr auto describe(record::Tag<AntipodalReport>) {
  using A = AntipodalReport;
  return record::fields("AntipodalReport", record::required("category_name", &A::category_name),
                        record::required("antipodal_coherence", &A::antipodal_coherence),
                        record::required("antipodal_item_count", &A::antipodal_item_count),
                        record::field("dominant_antipodal_category", &A::dominant_antipodal_category));
}

// Every field is copied one to one from spatial::CoverageReport. coverage_fraction is taken as
// given and is not recomputed here from the two sample counts.
struct CoverageReport {
  double coverage_fraction = 0;
  double covered_area = 0;
  double overlap_area = 0;
  std::uint64_t void_samples = 0;
  std::uint64_t total_samples = 0;

  static CoverageReport from_navigator(const spatial::CoverageReport& report);
};
constexpr auto describe(record::Tag<CoverageReport>) {
  using C = CoverageReport;
  return record::fields("CoverageReport", record::required("coverage_fraction", &C::coverage_fraction),
                        record::required("covered_area", &C::covered_area),
                        record::required("overlap_area", &C::overlap_area),
                        record::required("void_samples", &C::void_samples),
                        record::required("total_samples", &C::total_samples));
}

struct VoronoiCell {
  std::string category_name;
  double cell_area = 0;
  std::uint64_t item_count = 0;
  double territorial_efficiency = 0;
  double graph_neighbor_overlap = 0;
  // The names of the neighbouring categories, copied as strings.
  std::vector<std::string> voronoi_neighbors;

  static VoronoiCell from_navigator(const pipeline::navigator::VoronoiCell& cell);
};
constexpr auto describe(record::Tag<VoronoiCell>) {
  using V = VoronoiCell;
  return record::fields("VoronoiCell", record::required("category_name", &V::category_name),
                        record::required("cell_area", &V::cell_area), record::required("item_count", &V::item_count),
                        record::required("territorial_efficiency", &V::territorial_efficiency),
                        record::required("graph_neighbor_overlap", &V::graph_neighbor_overlap),
                        record::required("voronoi_neighbors", &V::voronoi_neighbors));
}

struct CurvatureTriple {
  std::vector<std::string> categories;  // always three names
  double excess = 0;

  static CurvatureTriple from_navigator(const pipeline::navigator::CurvatureTriple& triple);
};
constexpr auto describe(record::Tag<CurvatureTriple>) {
  return record::fields("CurvatureTriple", record::required("categories", &CurvatureTriple::categories),
                        record::required("excess", &CurvatureTriple::excess));
}

// Compares two categories, a and b. The three counts record how many items lean toward a, lean
// toward b, or lie on the bisector.
struct LuneReport {
  std::string category_a;
  std::string category_b;
  std::uint64_t a_leaning_count = 0;
  std::uint64_t b_leaning_count = 0;
  std::uint64_t on_bisector_count = 0;
  double asymmetry = 0;

  static LuneReport from_navigator(const pipeline::navigator::LuneReport& lune);
};
constexpr auto describe(record::Tag<LuneReport>) {
  using L = LuneReport;
  return record::fields("LuneReport", record::required("category_a", &L::category_a),
                        record::required("category_b", &L::category_b),
                        record::required("a_leaning_count", &L::a_leaning_count),
                        record::required("b_leaning_count", &L::b_leaning_count),
                        record::required("on_bisector_count", &L::on_bisector_count),
                        record::required("asymmetry", &L::asymmetry));
}

// Every count and ratio defaults to zero and every list starts empty, so a default-constructed
// report describes nothing.
struct NavigatorReport {
  std::vector<AntipodalReport> antipodal;
  CoverageReport coverage;
  std::vector<VoronoiCell> voronoi;
  std::vector<CurvatureTriple> top_curvature_triples;
  std::vector<LuneReport> lunes;
  std::uint64_t num_categories = 0;
  std::uint64_t num_items = 0;
  double explained_variance_ratio = 0;

  // Drops what has no Python form: the caps, the total Voronoi area, the exclusivity analysis,
  // the per-category curvature profile and the lunes' midpoint intrusion.
  static NavigatorReport from_navigator(const pipeline::navigator::NavigatorReport& report);
};
constexpr auto describe(record::Tag<NavigatorReport>) {
  using N = NavigatorReport;
  return record::fields("NavigatorReport", record::required("antipodal", &N::antipodal),
                        record::required("coverage", &N::coverage), record::required("voronoi", &N::voronoi),
                        record::required("top_curvature_triples", &N::top_curvature_triples),
                        record::required("lunes", &N::lunes), record::required("num_categories", &N::num_categories),
                        record::required("num_items", &N::num_items),
                        record::required("explained_variance_ratio", &N::explained_variance_ratio));
}

// These definitions live in reports.cpp. The Bound specializations below connect each record type
// to the matching definition.
extern const bind::ClassDef navigator_report_class;
extern const bind::ClassDef antipodal_report_class;
extern const bind::ClassDef coverage_report_class;
extern const bind::ClassDef voronoi_cell_class;
extern const bind::ClassDef curvature_triple_class;
extern const bind::ClassDef lune_report_class;

}  // namespace zelvorin::python

namespace zelvorin::bind {

// The report classes are immutable: their objects carry no borrow flag.
#define ZV_REPORT_CLASS(T, def) \
  template <>                   \
  struct Bound<python::T> : BoundClass<ValueObject<python::T>, python::def> {};
// Each line specializes Bound for one record and pairs it with its ClassDef through ValueObject.
// The projection classes use BorrowedObject instead.
ZV_REPORT_CLASS(NavigatorReport, navigator_report_class)
ZV_REPORT_CLASS(AntipodalReport, antipodal_report_class)
ZV_REPORT_CLASS(CoverageReport, coverage_report_class)
ZV_REPORT_CLASS(VoronoiCell, voronoi_cell_class)
ZV_REPORT_CLASS(CurvatureTriple, curvature_triple_class)
ZV_REPORT_CLASS(LuneReport, lune_report_class)
#undef ZV_REPORT_CLASS

}  // namespace zelvorin::bind
