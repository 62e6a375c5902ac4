/*
 * Answers each question kind by first checking the ids or category names it mentions, then calling
 * the query behind it and wrapping the result in that question's answer type. An unknown name
 * returns the unexpected PipelineError before any query runs. Concept paths are relabelled step by
 * step with each item's category, and globs get the labels of their three largest member groups.
 */
#include "pipeline/queries/dispatch.hpp"

#include <algorithm>

#include "core/coords.hpp"
#include "pipeline/layer/inner_sphere.hpp"

namespace zelvorin::pipeline {

std::vector<std::pair<std::string, std::size_t>> top_categories(const Pipeline& pipeline,
                                                                std::span<const std::string> member_ids) {
  // Counted in order of first appearance, so equal counts keep that order through the stable sort.
  std::vector<std::pair<std::string, std::size_t>> counts;
  // A linear search over the labels counted so far costs members × distinct labels, which stays
  // small for one glob.
  for (const std::string& id : member_ids) {
    const std::string_view label = pipeline.category_for_id(id);
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
    if (found == counts.end()) {
      counts.emplace_back(std::string(label), 1);
    } else {
      ++found->second;
    }
  }
  // Sorted descending by count; the stable sort keeps first-appearance order among ties. For
  // example, labels a, b, a, c, b, d count a2, b2, c1, d1, and the top three are a, b, c.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > 3) counts.resize(3);
  return counts;
}

namespace {

// The first of `names` the layer does not know, as the error the dispatcher reports.
std::optional<PipelineError> unknown_category(const CategoryLayer& layer, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // Names are checked in the order given, so when both are unknown the source's name is the one
    // reported.
    if (!layer.name_index.contains(std::string(name))) return PipelineError::unknown_category(std::string(name));
  }
  return std::nullopt;
}

std::optional<PipelineError> unknown_id(const EmbeddingIndex& index, std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) {
    // An id is unknown when the index returns null for it; with both unknown, the source's id is
    // reported.
    if (index.get(id) == nullptr) return PipelineError::unknown_id(std::string(id));
  }
  return std::nullopt;
}

}  // namespace

QueryResult<ask::Nearest> run_query(const Pipeline& p, const ask::Nearest& q, std::span<const double> embedding) {
  // Nearest and SimilarAbove mention no names, so nothing is checked before the query runs.
  return answer::Nearest{nearest(p, embedding, q.k)};
}

QueryResult<ask::SimilarAbove> run_query(const Pipeline& p, const ask::SimilarAbove& q,
                                         std::span<const double> embedding) {
  return answer::SimilarAbove{similar_items(p, embedding, q.min_cosine)};
}

QueryResult<ask::ConceptPath> run_query(const Pipeline& p, const ask::ConceptPath& q, std::span<const double>) {
  // Checking first turns a missing id into an UnknownId error instead of the query's plain "no
  // path".
  if (auto error = unknown_id(p.index(), {q.source_id, q.target_id})) return std::unexpected(*error);
  std::optional<GraphPath> raw = query::concept_path(p.index(), q.source_id, q.target_id, q.graph_k);
  // When both ids exist but no path joins them, that is still a successful answer, with an empty
  // path.
  if (!raw) return answer::ConceptPath{std::nullopt};
  return answer::ConceptPath{pipeline::ConceptPath{collect_path_steps(raw->steps, p), raw->total_distance}};
}

QueryResult<ask::DetectGlobs> run_query(const Pipeline& p, const ask::DetectGlobs& q, std::span<const double>) {
  std::vector<Glob> globs;
  // Each raw cluster becomes a Glob with its member count and the top labels of its members.
  for (const query::GlobCluster& c : query::detect_globs(p.points(), p.ids(), q.k, q.max_k)) {
    globs.push_back(Glob{c.id, c.centroid, c.member_ids.size(), c.radius, top_categories(p, c.member_ids)});
  }
  return answer::Globs{std::move(globs)};
}

QueryResult<ask::LocalManifold> run_query(const Pipeline& p, const ask::LocalManifold& q,
                                          std::span<const double> embedding) {
  // The embedding is projected onto the sphere, then converted to Cartesian coordinates, since
  // local_manifold works on 3-D points.
  const core::CartesianPoint c = coords::spherical_to_cartesian(p.projection().project(embedding));
  const query::Point3 point = {c.x, c.y, c.z};
  return answer::LocalManifold{query::local_manifold(point, p.points(), q.neighborhood_k)};
}

QueryResult<ask::CategoryConceptPath> run_query(const Pipeline& p, const ask::CategoryConceptPath& q,
                                                std::span<const double>) {
  if (auto error = unknown_category(p.layer(), {q.source_category, q.target_category})) {
    return std::unexpected(*error);
  }
  return answer::CategoryConceptPath{category_concept_path(p.layer(), q.source_category, q.target_category)};
}

QueryResult<ask::CategoryNeighbors> run_query(const Pipeline& p, const ask::CategoryNeighbors& q,
                                              std::span<const double>) {
  if (auto error = unknown_category(p.layer(), {q.category})) return std::unexpected(*error);
  std::vector<CategorySummary> copies;
  // category_neighbors returns pointers into the layer, so copies are made for the answer to own.
  for (const CategorySummary* c : category_neighbors(p.layer(), q.category, q.k)) copies.push_back(*c);
  return answer::CategoryNeighbors{std::move(copies)};
}

QueryResult<ask::DrillDown> run_query(const Pipeline& p, const ask::DrillDown& q, std::span<const double> embedding) {
  if (auto error = unknown_category(p.layer(), {q.category})) return std::unexpected(*error);
  return answer::DrillDown{drill_down(p.layer(), q.category, embedding, p.projection(), q.k)};
}

// The stats question needs no names and no embedding; it reports every category and inner-sphere
// report of the layer.
QueryResult<ask::CategoryStats> run_query(const Pipeline& p, const ask::CategoryStats&, std::span<const double>) {
  return answer::CategoryStats{p.layer().categories, inner_sphere_reports(p.layer())};
}

}  // namespace zelvorin::pipeline
