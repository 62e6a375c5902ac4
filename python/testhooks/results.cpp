/*
 * Builds the module's result objects for tests, in two ways. make_result reads the named record
 * type from a dict and converts it. embedded_results converts a fixed set of library values
 * through each class's from_embed. make_by_name chooses the record type by comparing the requested
 * name with the declared name of each listed record.
 */
#include "python/testhooks/results.hpp"

#include <string>
#include <string_view>

#include "python/bind/declare.hpp"
#include "python/bind/record_dict.hpp"
#include "python/results.hpp"

namespace zelvorin::testhooks {

namespace {

using bind::Ref;
using namespace python;

// Reads the dict into record T, raising a ValueError with only the reader's text on failure, then
// converts the record with PyOf<T>.
template <record::Record T>
Ref made(PyObject* fields) {
  auto value = bind::record_from_dict<T>(fields);
  if (!value) bind::raise_with_text(PyExc_ValueError, "", value.error().get());
  return bind::PyOf<T>::to(*value);
}

template <record::Record... T>
Ref make_by_name(std::string_view kind, PyObject* fields) {
  // The fold tries each T in order and stops at the first matching name, because ||
  // short-circuits; out stays empty when no name matches. Example: kind "GlobInfo" fails the
  // NearestHit, PathStep and PathResult comparisons, then builds a GlobInfo.
  Ref out;
  ((kind == record::fields_of<T>.name ? (out = made<T>(fields), true) : false) || ...);
  // An empty Ref here means no listed record has that name; for example, "Glob" raises a
  // ValueError reading "no result class Glob".
  if (!out) bind::raise_value_error("no result class " + std::string(kind));
  return out;
}

Ref make_result(const std::string& kind, PyObject* fields) {
  // Each type listed here is one kind that make_result accepts; a result class left out of this
  // list cannot be made.
  return make_by_name<NearestHit, PathStep, PathResult, GlobInfo, ManifoldInfo, CategorySummaryInfo, BridgeItemInfo,
                      CategoryPathStep, CategoryPathResult, DrillDownHit, InnerSphereInfo, DomainGroupInfo,
                      ProjectionWarningInfo>(kind, fields);
}

// PyDict_SetItemString takes its own reference to the value, so the dict keeps the object after
// value's Ref is gone; a failed insert raises the pending Python error.
void put(PyObject* dict, const char* name, Ref value) {
  if (PyDict_SetItemString(dict, name, value.get()) < 0) bind::throw_python_error();
}

Ref embedded_results() {
  Ref out = Ref::steal(PyDict_New());
  if (!out) bind::throw_python_error();

  // NearestHit is converted through PyOf, as make_result does, while every other class below goes
  // through make_object.
  pipeline::NearestItem item{"s-0001", "birds", 0.9, 0.25, 0.75, 0.5};
  put(out.get(), "NearestHit", bind::PyOf<NearestHit>::to(NearestHit::from_embed(item)));

  // There are two steps: the first has nullopt in its last member and the second has 0.125, so
  // both forms of that member get converted.
  pipeline::ConceptPath path{{{"s-0001", "birds", 0.0, 0.0, std::nullopt}, {"s-0002", "fish", 0.5, 0.5, 0.125}}, 0.5};
  put(out.get(), "PathResult", bind::make_object(PathResult::from_embed(path)));

  pipeline::Glob glob{3, {0.0, 0.6, 0.8}, 7, 0.375, {{"birds", 4}, {"fish", 3}}};
  put(out.get(), "GlobInfo", bind::make_object(GlobInfo::from_embed(glob)));

  pipeline::query::LocalManifold manifold{{1.0, 2.0, 3.0}, {0.0, 0.0, 1.0}, 0.875};
  put(out.get(), "ManifoldInfo", bind::make_object(ManifoldInfo::from_embed(manifold)));

  pipeline::CategorySummary summary;
  summary.name = "birds";
  summary.member_count = 4;
  summary.centroid = {2.0, 1.25, 0.5};
  summary.angular_spread = 0.25;
  summary.cohesion = 0.8;
  summary.bridge_quality = 0.125;
  summary.exclusivity = 0.5;
  put(out.get(), "CategorySummaryInfo", bind::make_object(CategorySummaryInfo::from_embed(summary)));

  // The same bridge appears twice in the first step and no bridge appears in the second, so the
  // conversion sees both a repeated list and an empty one.
  pipeline::BridgeItem bridge{5, 0, 1, 0.75, 0.625, 0.5, pipeline::BridgeClassification::OverlapArtifact, std::nullopt};
  pipeline::CategoryPath category_path{
      {{0, "birds", 0.0, {bridge, bridge}, 0.25}, {1, "fish", 1.5, {}, 0.0}}, 1.5, 0.25};
  put(out.get(), "CategoryPathResult", bind::make_object(CategoryPathResult::from_embed(category_path)));

  // The braced list is converted straight to the parameter type of from_embed.
  put(out.get(), "DrillDownHit", bind::make_object(DrillDownHit::from_embed({7, 0.125, true})));

  pipeline::InnerSphereReport inner{"fish", 1, 3, "KernelPca", 0.9, 0.4, 0.5};
  put(out.get(), "InnerSphereInfo", bind::make_object(InnerSphereInfo::from_embed(inner)));

  pipeline::DomainGroup group{{0, 2}, {"birds", "reptiles"}, {1.0, 0.75, 1.5}, 0.5, 0.6, 9};
  put(out.get(), "DomainGroupInfo", bind::make_object(DomainGroupInfo::from_embed(group)));

  pipeline::ProjectionWarning warning{"low variance", 0.1, pipeline::WarningSeverity::Critical};
  put(out.get(), "ProjectionWarningInfo", bind::make_object(ProjectionWarningInfo::from_embed(warning)));
  return out;
}

}  // namespace

const bind::FunctionDef make_result_function =
    bind::function<&make_result>("make_result", {bind::required("kind"), bind::required("fields")});
// No parameter list is given, because embedded_results takes no arguments.
const bind::FunctionDef embedded_results_function = bind::function<&embedded_results>("embedded_results");

}  // namespace zelvorin::testhooks
