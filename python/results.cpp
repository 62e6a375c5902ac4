/*
 * Converts the pipeline's query results into Python-facing records and gives each record a repr
 * text. Five classes (NearestHit, PathStep, PathResult, GlobInfo, ManifoldInfo) also get JSON both
 * ways. Writing: to_value walks a record's field list into a json tree, and json::write prints
 * that tree. Reading: the *_from_value readers rebuild a record from a parsed tree and throw
 * ReadFault on the first bad field, which from_json turns into a ValueError. NearestHit objects
 * hold Python strings through NearestHitValue, which converts to and from the plain record so that
 * it can share the record's repr and JSON paths. The other classes expose properties and repr
 * only.
 */
#include "python/results.hpp"

#include <string_view>

#include "python/bind/declare.hpp"
#include "python/convert_all.hpp"
#include "python/json_text.hpp"
#include "support/format.hpp"
#include "support/json/json_value.hpp"

namespace zelvorin::python {

using bind::ClassBuilder;
using bind::required;

namespace {

// Copies the three components of Point3, indexes 0 to 2, into a Triple.
Triple triple(const pipeline::query::Point3& p) { return {p[0], p[1], p[2]}; }

// Each of the three enumerators returns its name; these names match the classification docstring
// below. Any other value falls out of the switch and reaches contract_failure.
std::string_view classification_name(pipeline::BridgeClassification c) {
  switch (c) {
    case pipeline::BridgeClassification::Genuine:
      return "Genuine";
    case pipeline::BridgeClassification::OverlapArtifact:
      return "OverlapArtifact";
    case pipeline::BridgeClassification::Weak:
      return "Weak";
  }
  contract_failure("bridge classification out of range");
}

}  // namespace

// ---- from the library records ---------------------------------------------------------------

NearestHit NearestHit::from_embed(const pipeline::NearestItem& item) {
  // Positional: the values follow NearestHit's field order of id, category, distance, certainty
  // and intensity.
  return {item.id, item.category, item.distance, item.certainty, item.intensity};
}

// Wraps id and category in bind::Str so the Python object holds str values; the three numbers are
// copied as they are.
NearestHitValue NearestHitValue::of(const NearestHit& hit) {
  return {bind::Str::of(hit.id), bind::Str::of(hit.category), hit.distance, hit.certainty, hit.intensity};
}

// Rebuilds the plain record from the stored strs. Both repr and to_json go through this method.
NearestHit NearestHitValue::record() const { return {id.text(), category.text(), distance, certainty, intensity}; }

// Copies the view's id and category into owned strings, so the result does not depend on the
// storage the view points into.
NearestHit NearestHit::from_view(const pipeline::NearestView& view) {
  return {std::string(view.id), std::string(view.category), view.distance, view.certainty, view.intensity};
}

PathStep PathStep::from_embed(const pipeline::ConceptPathStep& step) {
  return {step.id, step.category, step.cumulative_distance, step.hop_distance, step.bridge_strength};
}

PathResult PathResult::from_embed(const pipeline::ConceptPath& path) {
  return {path.total_distance, convert_all(path.steps, &PathStep::from_embed)};
}

GlobInfo GlobInfo::from_embed(const pipeline::Glob& glob) {
  // top_categories starts empty in the brace list and is then filled by assign, which copies
  // element by element from the library's range.
  GlobInfo out{glob.id, triple(glob.centroid), glob.member_count, glob.radius, {}};
  out.top_categories.assign(glob.top_categories.begin(), glob.top_categories.end());
  return out;
}

ManifoldInfo ManifoldInfo::from_embed(const pipeline::query::LocalManifold& manifold) {
  return {triple(manifold.centroid), triple(manifold.normal), manifold.variance_ratio};
}

CategorySummaryInfo CategorySummaryInfo::from_embed(const pipeline::CategorySummary& summary) {
  // The centroid's theta and phi become two separate fields.
  return {summary.name,           summary.member_count,   summary.centroid.theta, summary.centroid.phi,
          summary.angular_spread, summary.cohesion,       summary.bridge_quality};
}

BridgeItemInfo BridgeItemInfo::from_embed(const pipeline::BridgeItem& bridge) {
  return {bridge.item_index,
          bridge.source_category,
          bridge.target_category,
          bridge.affinity_to_source,
          bridge.affinity_to_target,
          bridge.bridge_strength,
          std::string(classification_name(bridge.classification)),
          bridge.relation};
}

CategoryPathStep CategoryPathStep::from_embed(const pipeline::CategoryPathHop& hop) {
  // Each outgoing bridge is converted with BridgeItemInfo::from_embed.
  return {hop.category_index, hop.category_name, hop.cumulative_distance,
          convert_all(hop.bridges_to_next, &BridgeItemInfo::from_embed), hop.hop_confidence};
}

CategoryPathResult CategoryPathResult::from_embed(const pipeline::CategoryPath& path) {
  return {path.total_distance, convert_all(path.steps, &CategoryPathStep::from_embed), path.path_confidence};
}

DrillDownHit DrillDownHit::from_embed(const pipeline::DrillDownResult& hit) {
  return {hit.item_index, hit.distance, hit.used_inner_sphere};
}

InnerSphereInfo InnerSphereInfo::from_embed(const pipeline::InnerSphereReport& report) {
  return {report.category_name, report.category_index,    report.member_count,   report.projection_type,
          report.inner_evr,     report.global_subset_evr, report.evr_improvement};
}

DomainGroupInfo DomainGroupInfo::from_embed(const pipeline::DomainGroup& group) {
  DomainGroupInfo out;
  // The member indices are copied through assign from the library range; the names are copied
  // directly.
  out.member_categories.assign(group.member_categories.begin(), group.member_categories.end());
  out.category_names = group.category_names;
  out.centroid_theta = group.centroid.theta;
  out.centroid_phi = group.centroid.phi;
  out.angular_spread = group.angular_spread;
  out.cohesion = group.cohesion;
  out.total_items = group.total_items;
  return out;
}

ProjectionWarningInfo ProjectionWarningInfo::from_embed(const pipeline::ProjectionWarning& warning) {
  // Severity is kept as the text that severity_name returns; the docstring below lists the
  // possible values.
  return {warning.message, warning.evr, std::string(pipeline::severity_name(warning.severity))};
}

namespace {

// ---- reprs ------------------------------------------------------------------------------------

std::string nearest_hit_text(const NearestHit& h) {
  // Only id, category and distance appear, with distance at .4 precision; certainty and intensity
  // are left out of the text.
  return text::format("NearestHit(id={}, category={}, distance={:.4})", h.id, h.category, h.distance);
}

// Goes through record(), so the NearestHit class prints exactly what the plain record would.
std::string nearest_hit_value_text(const NearestHitValue& h) { return nearest_hit_text(h.record()); }

std::string path_step_text(const PathStep& s) {
  return text::format("PathStep(id={}, category={}, cumulative_distance={:.4}, hop={:.4})", s.id, s.category,
                      s.cumulative_distance, s.hop_distance);
}

std::string path_result_text(const PathResult& p) {
  // Prints the number of steps, not the steps themselves.
  return text::format("PathResult(steps={}, total_distance={:.4})", p.steps.size(), p.total_distance);
}

std::string glob_info_text(const GlobInfo& g) {
  return text::format("GlobInfo(id={}, members={}, radius={:.4})", g.id, g.member_count, g.radius);
}

std::string manifold_info_text(const ManifoldInfo& m) {
  return text::format("ManifoldInfo(variance_ratio={:.4})", m.variance_ratio);
}

std::string category_summary_text(const CategorySummaryInfo& c) {
  return text::format("CategorySummaryInfo(name={}, members={}, cohesion={:.4}, bridge_quality={:.4})", c.name,
                      c.member_count, c.cohesion, c.bridge_quality);
}

std::string bridge_item_text(const BridgeItemInfo& b) {
  return text::format("BridgeItemInfo(item={}, src={}, tgt={}, strength={:.4}, class={})", b.item_index,
                      b.source_category, b.target_category, b.bridge_strength, b.classification);
}

std::string category_path_step_text(const CategoryPathStep& s) {
  return text::format("CategoryPathStep(category={}, distance={:.4}, bridges={}, hop_conf={:.4})", s.category_name,
                      s.cumulative_distance, s.bridges_to_next.size(), s.hop_confidence);
}

std::string category_path_result_text(const CategoryPathResult& p) {
  return text::format("CategoryPathResult(steps={}, total_distance={:.4}, path_conf={:.4})", p.steps.size(),
                      p.total_distance, p.path_confidence);
}

std::string drill_down_text(const DrillDownHit& d) {
  return text::format("DrillDownHit(item={}, distance={:.4}, inner={})", d.item_index, d.distance,
                      d.used_inner_sphere);
}

std::string inner_sphere_text(const InnerSphereInfo& i) {
  return text::format("InnerSphereInfo(category={}, members={}, evr={:.4}, improvement={:.4})", i.category_name,
                      i.member_count, i.inner_evr, i.evr_improvement);
}

std::string domain_group_text(const DomainGroupInfo& d) {
  return text::format("DomainGroupInfo(categories={}, items={}, cohesion={:.4})", d.category_names.size(),
                      d.total_items, d.cohesion);
}

std::string projection_warning_text(const ProjectionWarningInfo& w) {
  return text::format("ProjectionWarningInfo(severity={}, evr={:.4}, msg={})", w.severity, w.evr, w.message);
}

// ---- JSON forms ---------------------------------------------------------------------------

// The JSON tree of a field value, from the record's field list: records become objects (whose
// keys the tree sorts), lists and pairs arrays, an absent optional and a non-finite float null.
template <class M>
json::Value to_value(const M& value) {
  // kind_of is fixed at compile time, so only the branch for M's kind is compiled. Each branch
  // calls to_value again on the parts it contains.
  constexpr record::Kind kind = record::kind_of<M>;
  if constexpr (kind == record::Kind::Record) {
    json::Object object;
    // Each JSON key is the field's record name, and each value is that field's own converted tree.
    record::for_each_field<M>([&](const auto& each) { object[std::string(each.name)] = to_value(each.get(value)); });
    return json::Value(std::move(object));
  } else if constexpr (kind == record::Kind::Optional) {
    // An absent optional becomes the default json::Value.
    return value ? to_value(*value) : json::Value();
  } else if constexpr (kind == record::Kind::List) {
    json::Array array;
    array.reserve(value.size());
    for (const auto& element : value) array.push_back(to_value(element));
    return json::Value(std::move(array));
  } else if constexpr (kind == record::Kind::Pair) {
    // A pair becomes a two-element array. For example, a top category ("a", 3) becomes ["a", 3],
    // which top_category_from_value reads back.
    return json::Value(json::Array{to_value(value.first), to_value(value.second)});
  } else {
    return json::Value(value);
  }
}

template <record::Record T>
std::string record_to_json(const T& value) {
  return json::write(to_value(value));
}

// NearestHitValue has no field list of its own, so it is first turned into a plain record.
std::string nearest_hit_value_json(const NearestHitValue& h) { return record_to_json(h.record()); }

// A reading fault: the message the ValueError carries. Thrown, so the first fault ends the
// reading wherever it is met, and caught by `from_json` alone.
struct ReadFault {
  std::string message;
};

// Control never returns from fail, so the code after each check can dereference the checked value.
[[noreturn]] void fail(std::string message) { throw ReadFault{std::move(message)}; }

}  // namespace

namespace types {

// A missing key and a value that is not a string give the same message, which names the key. For
// example, a missing "id" gives "missing or non-string field: id".
std::string required_str(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  const std::string* text = found != nullptr ? found->as_string() : nullptr;
  if (text == nullptr) fail(text::format("missing or non-string field: {}", key));
  return *text;
}

double required_number(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  std::optional<double> number = found != nullptr ? found->as_double() : std::nullopt;
  if (!number) fail(text::format("missing or non-numeric field: {}", key));
  return *number;
}

// The value is accepted only if as_unsigned yields a value; otherwise the field is reported as not
// an integer.
std::uint64_t required_count(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  std::optional<std::uint64_t> count = found != nullptr ? found->as_unsigned() : std::nullopt;
  if (!count) fail(text::format("missing or non-integer field: {}", key));
  return *count;
}

// Lenient on purpose: a triple that cannot be read is the origin, never a fault.
Triple vec3_from_value(const json::Value* value) {
  // Too short, absent, or not an array all give (0, 0, 0). Only the first three elements are read,
  // and each unreadable element becomes 0 on its own: for example, [1, "x", 2] gives (1, 0, 2).
  Triple out{0.0, 0.0, 0.0};
  const json::Array* array = value != nullptr ? value->as_array() : nullptr;
  if (array == nullptr || array->size() < 3) return out;
  for (std::size_t i = 0; i < 3; ++i) out[i] = (*array)[i].as_double().value_or(0.0);
  return out;
}

std::pair<std::string, std::uint64_t> top_category_from_value(const json::Value& value, std::size_t index) {
  const json::Array* pair = value.as_array();
  // The index goes into the message. For example, a third entry that is not an array gives
  // "top_categories[2] must be an array".
  if (pair == nullptr) fail(text::format("top_categories[{}] must be an array", index));
  // An empty array fails here with the same message as a non-string first element.
  const std::string* name = !pair->empty() ? (*pair)[0].as_string() : nullptr;
  if (name == nullptr) fail(text::format("top_categories[{}][0] must be a string", index));
  // A one-element array such as ["a"] has no count, so it fails with the integer message.
  std::optional<std::uint64_t> count = pair->size() > 1 ? (*pair)[1].as_unsigned() : std::nullopt;
  if (!count) fail(text::format("top_categories[{}][1] must be an integer", index));
  return {*name, *count};
}

}  // namespace types

namespace {

PathStep path_step_from_value(const json::Value& value) {
  PathStep step;
  step.id = types::required_str(value, "id");
  step.category = types::required_str(value, "category");
  step.cumulative_distance = types::required_number(value, "cumulative_distance");
  step.hop_distance = types::required_number(value, "hop_distance");
  // The bridge_strength key is optional. If it is absent, the default is kept. If it is present
  // but not a number, as_double yields no value, which is stored without raising a fault.
  if (const json::Value* strength = value.find("bridge_strength")) step.bridge_strength = strength->as_double();
  return step;
}

// All five fields are required and are checked in this order, so the first one that is missing or
// of the wrong type is the one reported.
NearestHit nearest_hit_from_value(const json::Value& value) {
  NearestHit hit;
  hit.id = types::required_str(value, "id");
  hit.category = types::required_str(value, "category");
  hit.distance = types::required_number(value, "distance");
  hit.certainty = types::required_number(value, "certainty");
  hit.intensity = types::required_number(value, "intensity");
  return hit;
}


PathResult path_result_from_value(const json::Value& value) {
  // A missing "steps" key and a non-array value both end the reading with this one message.
  const json::Value* steps = value.find("steps");
  const json::Array* array = steps != nullptr ? steps->as_array() : nullptr;
  if (array == nullptr) fail("missing 'steps' array");
  PathResult result;
  std::optional<std::string> step_fault;
  // Steps are read in array order, and reading stops at the first bad step; the steps before it
  // have already been appended.
  for (const json::Value& element : *array) {
    try {
      result.steps.push_back(path_step_from_value(element));
    } catch (ReadFault& fault) {
      // Held back: a missing total distance is the fault reported even after a bad step.
      step_fault = std::move(fault.message);
      break;
    }
  }
  // For example, if step 1 is bad and total_distance is missing, the reported message is the one
  // about total_distance; if total_distance is present, the step's message is reported.
  result.total_distance = types::required_number(value, "total_distance");
  if (step_fault) fail(*step_fault);
  return result;
}

GlobInfo glob_info_from_value(const json::Value& value) {
  GlobInfo glob;
  // Faults are met in the order id, member_count, radius, then top_categories. The centroid is
  // read last and cannot fail.
  glob.id = types::required_count(value, "id");
  glob.member_count = types::required_count(value, "member_count");
  glob.radius = types::required_number(value, "radius");
  const json::Value* top = value.find("top_categories");
  const json::Array* array = top != nullptr ? top->as_array() : nullptr;
  if (array == nullptr) fail("missing 'top_categories' array");
  for (std::size_t i = 0; i < array->size(); ++i) {
    glob.top_categories.push_back(types::top_category_from_value((*array)[i], i));
  }
  glob.centroid = types::vec3_from_value(value.find("centroid"));
  return glob;
}

ManifoldInfo manifold_info_from_value(const json::Value& value) {
  ManifoldInfo manifold;
  // variance_ratio is the only field that can fail here; centroid and normal fall back to the
  // origin when unreadable.
  manifold.variance_ratio = types::required_number(value, "variance_ratio");
  manifold.centroid = types::vec3_from_value(value.find("centroid"));
  manifold.normal = types::vec3_from_value(value.find("normal"));
  return manifold;
}

// A whole text read as T; every fault of the text or of its fields is a ValueError.
template <auto FromValue>
auto from_json(const JsonText& json) -> decltype(FromValue(json::Value())) {
  try {
    // A parse error is turned into a ReadFault carrying the parser's text, so syntax errors and
    // field errors both reach the single catch below.
    auto tree = json::parse(json.text);
    if (!tree) fail(tree.error().text());
    return FromValue(*tree);
  } catch (const ReadFault& fault) {
    // Only ReadFault is caught; any other exception passes out of from_json unchanged.
    bind::raise_value_error(fault.message);
  }
}

}  // namespace

// These overloads serialize whole results through the same to_value walk. An absent path writes
// the null value, and an empty list writes an empty array.
std::string result_json(const std::vector<NearestHit>& hits) { return json::write(to_value(hits)); }
std::string result_json(const std::optional<PathResult>& path) { return json::write(to_value(path)); }
std::string result_json(const std::vector<GlobInfo>& globs) { return json::write(to_value(globs)); }
std::string result_json(const ManifoldInfo& manifold) { return json::write(to_value(manifold)); }

// ---- the classes ----------------------------------------------------------------------------

// A query result class: its record's fields as properties, JSON both ways, repr and equality.
template <class T, auto FromValue, auto Text>
bind::ClassDef query_result_class(const char* name) {
  // The template keyword is needed because ClassBuilder<T> depends on T. to_json writes the
  // record's tree, and from_json is static and takes a single required argument named "json".
  return ClassBuilder<T>(name)
      .record_properties()
      .template method<&record_to_json<T>>("to_json")
      .template static_method<&from_json<FromValue>>("from_json", {required("json")})
      .template repr<Text>()
      .equality()
      .build();
}

// Its objects hold strs (NearestHitValue), so the properties are listed here, in the record's
// field order, and the other members go through the record.
const bind::ClassDef nearest_hit_class = ClassBuilder<NearestHitValue>("NearestHit")
                                             .property<&NearestHitValue::id>("id")
                                             .property<&NearestHitValue::category>("category")
                                             .property<&NearestHitValue::distance>("distance")
                                             .property<&NearestHitValue::certainty>("certainty")
                                             .property<&NearestHitValue::intensity>("intensity")
                                             .method<&nearest_hit_value_json>("to_json")
                                             .static_method<&from_json<&nearest_hit_from_value>>(
                                                 "from_json", {required("json")})
                                             .repr<&nearest_hit_value_text>()
                                             .equality()
                                             .build();
// path_step_from_value is also what path_result_from_value uses for each element of steps.
const bind::ClassDef path_step_class = query_result_class<PathStep, &path_step_from_value, &path_step_text>("PathStep");
const bind::ClassDef path_result_class =
    query_result_class<PathResult, &path_result_from_value, &path_result_text>("PathResult");
const bind::ClassDef glob_info_class = query_result_class<GlobInfo, &glob_info_from_value, &glob_info_text>("GlobInfo");
const bind::ClassDef manifold_info_class =
    query_result_class<ManifoldInfo, &manifold_info_from_value, &manifold_info_text>("ManifoldInfo");

// bridge_quality's docstring is given explicitly here; the other fields use the defaults from the
// record's field list. Unlike the classes below, this one has equality.
const bind::ClassDef category_summary_info_class =
    ClassBuilder<CategorySummaryInfo>("CategorySummaryInfo")
        .record_properties({{"bridge_quality",
                             "Mean territorial-adjusted bridge strength across outgoing edges.\n"
                             "0.0 if this category has no bridged neighbors."}})
        .repr<&category_summary_text>()
        .equality()
        .build();

// No equality is added here, so comparison falls back to Python's default.
const bind::ClassDef bridge_item_info_class =
    ClassBuilder<BridgeItemInfo>("BridgeItemInfo")
        .record_properties({{"classification", "One of \"Genuine\", \"OverlapArtifact\", or \"Weak\"."},
                            {"relation",
                             "Inferred semantic relation as a snake_case string (e.g.\n"
                             "\"studies\", \"applies_to\", \"shared_method\"), or None if no relation\n"
                             "was inferred for this bridge."}})
        .repr<&bridge_item_text>()
        .build();

// Properties and repr only; as with the classes after it, no JSON form or equality is defined.
const bind::ClassDef category_path_step_class =
    ClassBuilder<CategoryPathStep>("CategoryPathStep")
        .record_properties({{"hop_confidence",
                             "Spatial confidence of this hop: bridge_strength \u00d7 territorial_factor.\n"
                             "0.0 for the last step."}})
        .repr<&category_path_step_text>()
        .build();

const bind::ClassDef category_path_result_class =
    ClassBuilder<CategoryPathResult>("CategoryPathResult")
        .record_properties({{"path_confidence",
                             "Product of all hop confidences along the path. Low values indicate\n"
                             "the path routes through shaky connections."}})
        .repr<&category_path_result_text>()
        .build();

const bind::ClassDef drill_down_hit_class =
    ClassBuilder<DrillDownHit>("DrillDownHit").record_properties().repr<&drill_down_text>().build();

const bind::ClassDef inner_sphere_info_class =
    ClassBuilder<InnerSphereInfo>("InnerSphereInfo").record_properties().repr<&inner_sphere_text>().build();

const bind::ClassDef domain_group_info_class =
    ClassBuilder<DomainGroupInfo>("DomainGroupInfo")
        .record_properties({{"member_categories", "Indices of member categories in the category layer."}})
        .repr<&domain_group_text>()
        .build();

// The docstring lists the severity strings that from_embed stores through severity_name.
const bind::ClassDef projection_warning_info_class =
    ClassBuilder<ProjectionWarningInfo>("ProjectionWarningInfo")
        .record_properties({{"severity", "\"Info\", \"Warning\", or \"Critical\"."}})
        .repr<&projection_warning_text>()
        .build();

}  // namespace zelvorin::python
