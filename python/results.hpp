/*
 * Defines plain result records that Python receives and the tables that expose them. Each record
 * is filled by a static from_embed (NearestHit also by from_view) that copies one pipeline record.
 * A constexpr describe overload, found through record::Tag, gives the record's name and its
 * ordered field list. The result_json overloads write lists and single results. Each class becomes
 * a Python type through a bind::Bound specialization that pairs ValueObject with an extern
 * ClassDef declared here. NearestHit is the exception: its objects hold a NearestHitValue, and
 * Py<NearestHit> converts the record when it crosses to Python.
 */
#pragma once
// The result classes: plain records copied out of the library's query and analysis records, so
// an object stays valid after the pipeline that made it is gone. Each record's field list is
// the class's property table; reprs, equality and the JSON forms are declared beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/layer/category_layer.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/queries/category_path.hpp"
#include "pipeline/queries/concept_path.hpp"
#include "pipeline/queries/dispatch.hpp"
#include "pipeline/queries/globs.hpp"
#include "python/bind/str.hpp"
#include "python/bind/types.hpp"
#include "support/record.hpp"

namespace zelvorin::python {

// A fixed (x, y, z) triple; it crosses as a list of three floats.
using Triple = std::vector<double>;

// One nearest-neighbour hit, copied either from the embed side's NearestItem or from a
// NearestView. The defaulted equality compares all five members in order.
struct NearestHit {
  std::string id;
  std::string category;
  double distance = 0;
  double certainty = 0;
  double intensity = 0;

  static NearestHit from_embed(const pipeline::NearestItem& item);
  static NearestHit from_view(const pipeline::NearestView& view);
  friend bool operator==(const NearestHit&, const NearestHit&) = default;
};
// describe is a free function picked by the Tag argument rather than a member, so the record stays
// a plain aggregate. The order of the entries here is the key order that the dict and JSON forms
// use.
constexpr auto describe(record::Tag<NearestHit>) {
  return record::fields("NearestHit", record::required("id", &NearestHit::id),
                        record::required("category", &NearestHit::category),
                        record::required("distance", &NearestHit::distance),
                        record::required("certainty", &NearestHit::certainty),
                        record::required("intensity", &NearestHit::intensity));
}

// A NearestHit as its objects hold it: the id and category as str objects, which hits made
// through one pipeline's table of names share (python/hit_names.hpp), so a result list costs a
// reference per name rather than a string; the record form serves repr, equality and JSON.
struct NearestHitValue {
  bind::Str id;
  bind::Str category;
  double distance = 0;
  double certainty = 0;
  double intensity = 0;

  // Values made by of() each hold their own fresh strs, so two values made this way for the same
  // name do not share a str, unlike hits built through a pipeline's name table.
  static NearestHitValue of(const NearestHit& hit);  // new strs
  // Copies the strs back into std::string members, so this class reuses NearestHit's describe
  // table rather than having one of its own.
  NearestHit record() const;
  friend bool operator==(const NearestHitValue&, const NearestHitValue&) = default;
};

// One step of a concept path. cumulative_distance accumulates along the path, and hop_distance
// covers only this step.
struct PathStep {
  std::string id;
  std::string category;
  double cumulative_distance = 0;
  double hop_distance = 0;
  // bridge_strength is declared with record::field rather than record::required, because the
  // member is a std::optional that may hold no value.
  std::optional<double> bridge_strength;

  static PathStep from_embed(const pipeline::ConceptPathStep& step);
  friend bool operator==(const PathStep&, const PathStep&) = default;
};
constexpr auto describe(record::Tag<PathStep>) {
  return record::fields("PathStep", record::required("id", &PathStep::id),
                        record::required("category", &PathStep::category),
                        record::required("cumulative_distance", &PathStep::cumulative_distance),
                        record::required("hop_distance", &PathStep::hop_distance),
                        record::field("bridge_strength", &PathStep::bridge_strength));
}

// A concept path: a total plus its steps in order. Each element of steps is written with
// PathStep's own table.
struct PathResult {
  double total_distance = 0;
  std::vector<PathStep> steps;

  static PathResult from_embed(const pipeline::ConceptPath& path);
  friend bool operator==(const PathResult&, const PathResult&) = default;
};
constexpr auto describe(record::Tag<PathResult>) {
  return record::fields("PathResult", record::required("total_distance", &PathResult::total_distance),
                        record::required("steps", &PathResult::steps));
}

// One glob. The id is an unsigned 64-bit integer rather than a string, unlike NearestHit.
struct GlobInfo {
  std::uint64_t id = 0;
  // Triple members start as three zeros, so even a default-constructed record crosses as a
  // three-element list.
  Triple centroid{0.0, 0.0, 0.0};
  std::uint64_t member_count = 0;
  double radius = 0;
  // Pairs of a category string and an unsigned 64-bit integer. Each pair is written by the record
  // library as one value of the top_categories field.
  std::vector<std::pair<std::string, std::uint64_t>> top_categories;

  static GlobInfo from_embed(const pipeline::Glob& glob);
  friend bool operator==(const GlobInfo&, const GlobInfo&) = default;
};
constexpr auto describe(record::Tag<GlobInfo>) {
  return record::fields("GlobInfo", record::required("id", &GlobInfo::id),
                        record::required("centroid", &GlobInfo::centroid),
                        record::required("member_count", &GlobInfo::member_count),
                        record::required("radius", &GlobInfo::radius),
                        record::required("top_categories", &GlobInfo::top_categories));
}

// Copied from query::LocalManifold: two triples plus one ratio, with no identifier of its own.
struct ManifoldInfo {
  Triple centroid{0.0, 0.0, 0.0};
  Triple normal{0.0, 0.0, 0.0};
  double variance_ratio = 0;

  static ManifoldInfo from_embed(const pipeline::query::LocalManifold& manifold);
  friend bool operator==(const ManifoldInfo&, const ManifoldInfo&) = default;
};
constexpr auto describe(record::Tag<ManifoldInfo>) {
  return record::fields("ManifoldInfo", record::required("centroid", &ManifoldInfo::centroid),
                        record::required("normal", &ManifoldInfo::normal),
                        record::required("variance_ratio", &ManifoldInfo::variance_ratio));
}

// A per-category summary copied from pipeline::CategorySummary. The category is held by name here,
// not by index.
struct CategorySummaryInfo {
  std::string name;
  std::uint64_t member_count = 0;
  double centroid_theta = 0;
  double centroid_phi = 0;
  double angular_spread = 0;
  double cohesion = 0;
  double bridge_quality = 0;

  static CategorySummaryInfo from_embed(const pipeline::CategorySummary& summary);
  friend bool operator==(const CategorySummaryInfo&, const CategorySummaryInfo&) = default;
};
constexpr auto describe(record::Tag<CategorySummaryInfo>) {
  using C = CategorySummaryInfo;
  return record::fields("CategorySummaryInfo", record::required("name", &C::name),
                        record::required("member_count", &C::member_count),
                        record::required("centroid_theta", &C::centroid_theta),
                        record::required("centroid_phi", &C::centroid_phi),
                        record::required("angular_spread", &C::angular_spread),
                        record::required("cohesion", &C::cohesion),
                        record::required("bridge_quality", &C::bridge_quality));
}

// Unlike the records above, BridgeItemInfo declares no operator==. Its categories are unsigned
// integers, not names.
struct BridgeItemInfo {
  std::uint64_t item_index = 0;
  std::uint64_t source_category = 0;
  std::uint64_t target_category = 0;
  double affinity_to_source = 0;
  double affinity_to_target = 0;
  double bridge_strength = 0;
  std::string classification;
  // relation is the only std::optional member of BridgeItemInfo, so its table entry uses
  // record::field.
  std::optional<std::string> relation;

  static BridgeItemInfo from_embed(const pipeline::BridgeItem& bridge);
};
constexpr auto describe(record::Tag<BridgeItemInfo>) {
  using B = BridgeItemInfo;
  return record::fields("BridgeItemInfo", record::required("item_index", &B::item_index),
                        record::required("source_category", &B::source_category),
                        record::required("target_category", &B::target_category),
                        record::required("affinity_to_source", &B::affinity_to_source),
                        record::required("affinity_to_target", &B::affinity_to_target),
                        record::required("bridge_strength", &B::bridge_strength),
                        record::required("classification", &B::classification),
                        record::field("relation", &B::relation));
}

// One hop of a category path. It carries both the category's integer index and its name.
struct CategoryPathStep {
  std::uint64_t category_index = 0;
  std::string category_name;
  double cumulative_distance = 0;
  // bridges_to_next is a list of nested BridgeItemInfo records, each written with that record's
  // own table inside the step.
  std::vector<BridgeItemInfo> bridges_to_next;
  double hop_confidence = 0;

  static CategoryPathStep from_embed(const pipeline::CategoryPathHop& hop);
};
constexpr auto describe(record::Tag<CategoryPathStep>) {
  using S = CategoryPathStep;
  return record::fields("CategoryPathStep", record::required("category_index", &S::category_index),
                        record::required("category_name", &S::category_name),
                        record::required("cumulative_distance", &S::cumulative_distance),
                        record::required("bridges_to_next", &S::bridges_to_next),
                        record::required("hop_confidence", &S::hop_confidence));
}

// A category path: the steps in order, the total distance, and a confidence for the whole path
// beside the per-hop hop_confidence values.
struct CategoryPathResult {
  double total_distance = 0;
  std::vector<CategoryPathStep> steps;
  double path_confidence = 0;

  static CategoryPathResult from_embed(const pipeline::CategoryPath& path);
};
constexpr auto describe(record::Tag<CategoryPathResult>) {
  using R = CategoryPathResult;
  return record::fields("CategoryPathResult", record::required("total_distance", &R::total_distance),
                        record::required("steps", &R::steps),
                        record::required("path_confidence", &R::path_confidence));
}

// One drill-down result, located by item_index. used_inner_sphere records which lookup produced
// it.
struct DrillDownHit {
  std::uint64_t item_index = 0;
  double distance = 0;
  bool used_inner_sphere = false;

  static DrillDownHit from_embed(const pipeline::DrillDownResult& hit);
};
constexpr auto describe(record::Tag<DrillDownHit>) {
  return record::fields("DrillDownHit", record::required("item_index", &DrillDownHit::item_index),
                        record::required("distance", &DrillDownHit::distance),
                        record::required("used_inner_sphere", &DrillDownHit::used_inner_sphere));
}

// A report on one category's inner sphere, copied from pipeline::InnerSphereReport. Its
// projection_type is kept as a string.
struct InnerSphereInfo {
  std::string category_name;
  std::uint64_t category_index = 0;
  std::uint64_t member_count = 0;
  std::string projection_type;
  double inner_evr = 0;
  double global_subset_evr = 0;
  double evr_improvement = 0;

  static InnerSphereInfo from_embed(const pipeline::InnerSphereReport& report);
};
constexpr auto describe(record::Tag<InnerSphereInfo>) {
  using I = InnerSphereInfo;
  return record::fields("InnerSphereInfo", record::required("category_name", &I::category_name),
                        record::required("category_index", &I::category_index),
                        record::required("member_count", &I::member_count),
                        record::required("projection_type", &I::projection_type),
                        record::required("inner_evr", &I::inner_evr),
                        record::required("global_subset_evr", &I::global_subset_evr),
                        record::required("evr_improvement", &I::evr_improvement));
}

// A domain group. It holds its categories twice: as a list of unsigned integers and as a list of
// name strings.
struct DomainGroupInfo {
  std::vector<std::uint64_t> member_categories;
  std::vector<std::string> category_names;
  double centroid_theta = 0;
  double centroid_phi = 0;
  double angular_spread = 0;
  double cohesion = 0;
  std::uint64_t total_items = 0;

  static DomainGroupInfo from_embed(const pipeline::DomainGroup& group);
};
constexpr auto describe(record::Tag<DomainGroupInfo>) {
  using D = DomainGroupInfo;
  return record::fields("DomainGroupInfo", record::required("member_categories", &D::member_categories),
                        record::required("category_names", &D::category_names),
                        record::required("centroid_theta", &D::centroid_theta),
                        record::required("centroid_phi", &D::centroid_phi),
                        record::required("angular_spread", &D::angular_spread),
                        record::required("cohesion", &D::cohesion),
                        record::required("total_items", &D::total_items));
}

// One projection warning. Its severity is a string, not an enumeration.
struct ProjectionWarningInfo {
  std::string message;
  double evr = 0;
  std::string severity;

  static ProjectionWarningInfo from_embed(const pipeline::ProjectionWarning& warning);
};
constexpr auto describe(record::Tag<ProjectionWarningInfo>) {
  using W = ProjectionWarningInfo;
  return record::fields("ProjectionWarningInfo", record::required("message", &W::message),
                        record::required("evr", &W::evr), record::required("severity", &W::severity));
}

// The compact JSON text of a result list, an optional path or a manifold, written as the
// classes' `to_json` writes each value (same keys, order and numbers; an absent path is null).
std::string result_json(const std::vector<NearestHit>& hits);
// The overload is chosen by argument type. An empty optional writes null rather than an empty
// object.
std::string result_json(const std::optional<PathResult>& path);
std::string result_json(const std::vector<GlobInfo>& globs);
std::string result_json(const ManifoldInfo& manifold);

// These definitions must be declared before the macro below, because each Bound specialization
// names one of them as a template argument.
extern const bind::ClassDef nearest_hit_class;
extern const bind::ClassDef path_step_class;
extern const bind::ClassDef path_result_class;
extern const bind::ClassDef glob_info_class;
extern const bind::ClassDef manifold_info_class;
extern const bind::ClassDef category_summary_info_class;
extern const bind::ClassDef bridge_item_info_class;
extern const bind::ClassDef category_path_step_class;
extern const bind::ClassDef category_path_result_class;
extern const bind::ClassDef drill_down_hit_class;
extern const bind::ClassDef inner_sphere_info_class;
extern const bind::ClassDef domain_group_info_class;
extern const bind::ClassDef projection_warning_info_class;

}  // namespace zelvorin::python

namespace zelvorin::bind {

// The result classes are immutable: their objects carry no borrow flag.
#define ZV_RESULT_CLASS(T, def) \
  template <>                   \
  struct Bound<python::T> : BoundClass<ValueObject<python::T>, python::def> {};
// Binds NearestHitValue, not NearestHit, so a hit object holds strs. The record type NearestHit is
// only converted on the way out, through Py<NearestHit> below.
ZV_RESULT_CLASS(NearestHitValue, nearest_hit_class)
ZV_RESULT_CLASS(PathStep, path_step_class)
ZV_RESULT_CLASS(PathResult, path_result_class)
ZV_RESULT_CLASS(GlobInfo, glob_info_class)
ZV_RESULT_CLASS(ManifoldInfo, manifold_info_class)
ZV_RESULT_CLASS(CategorySummaryInfo, category_summary_info_class)
ZV_RESULT_CLASS(BridgeItemInfo, bridge_item_info_class)
ZV_RESULT_CLASS(CategoryPathStep, category_path_step_class)
ZV_RESULT_CLASS(CategoryPathResult, category_path_result_class)
ZV_RESULT_CLASS(DrillDownHit, drill_down_hit_class)
ZV_RESULT_CLASS(InnerSphereInfo, inner_sphere_info_class)
ZV_RESULT_CLASS(DomainGroupInfo, domain_group_info_class)
ZV_RESULT_CLASS(ProjectionWarningInfo, projection_warning_info_class)
#undef ZV_RESULT_CLASS

// A NearestHit record crosses as an object of the class, its strings made into new strs.
template <>
struct Py<python::NearestHit> {
  // Every hit converted here goes through of(), so its id and category are new strs rather than
  // entries shared from a name table.
  static Ref to(const python::NearestHit& v) { return make_object(python::NearestHitValue::of(v)); }
  // Stubs name the parameter or return type by the class's registered name, so a NearestHit record
  // and a NearestHitValue object read alike in signatures.
  static std::string annotation() { return python::nearest_hit_class.name; }
};

}  // namespace zelvorin::bind
