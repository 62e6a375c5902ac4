/*
 * Category and layer questions for a Python Pipeline, each turned into value-class records. A
 * question that uses the caller's embedding reads and checks it first with `read_query`. Questions
 * that need none are asked with `zero_query`. `ask` sends the question to the library with the
 * lock released and raises on a failed or mismatched answer. `infos_of` then converts each record
 * in the library's order. Domain groups and projection warnings are copied from the built pipeline
 * without asking anything.
 */
#include "python/pipeline_categories.hpp"

#include "python/bind/gil.hpp"
#include "python/pipeline_queries.hpp"

namespace zelvorin::python::pipeline_categories {

using pipeline_queries::ask;
using pipeline_queries::infos_of;

std::vector<DrillDownHit> drill_down(const PyPipeline& p, std::string category, PyObject* query, std::uint64_t k) {
  // `category` and `k` are converted by now; a bad query is reported before an unknown
  // category, which only the library can tell.
  std::vector<double> embedding = pipeline_queries::read_query(p, query);
  // `ask` raises the library's PipelineError as its Python exception, for example for an unknown
  // category, and raises ValueError if the answer is not a DrillDown.
  auto answer = ask<pipeline::answer::DrillDown>(p, pipeline::ask::DrillDown{category, k}, embedding);
  return infos_of<DrillDownHit>(answer.hits);
}

std::vector<NearestHit> hierarchical_nearest(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  std::vector<double> embedding = pipeline_queries::read_query(p, query);
  // This calls the pipeline directly rather than through `ask`, so only `without_gil` releases the
  // lock here.
  auto items = bind::without_gil([&] { return p.inner.hierarchical_nearest(embedding, k); });
  return infos_of<NearestHit>(items);
}

std::optional<CategoryPathResult> category_concept_path(const PyPipeline& p, std::string source_category,
                                                        std::string target_category) {
  // The library still expects an embedding of the pipeline's dimension, so a zero vector is
  // passed; a pipeline of dimension 3 sends {0, 0, 0}.
  auto answer = ask<pipeline::answer::CategoryConceptPath>(
      p, pipeline::ask::CategoryConceptPath{source_category, target_category}, pipeline_queries::zero_query(p));
  // When no path links the two categories, Python gets None rather than an exception.
  if (!answer.path) return std::nullopt;
  return CategoryPathResult::from_embed(*answer.path);
}

std::vector<CategorySummaryInfo> category_neighbors(const PyPipeline& p, std::string category, std::uint64_t k) {
  auto answer = ask<pipeline::answer::CategoryNeighbors>(p, pipeline::ask::CategoryNeighbors{category, k},
                                                         pipeline_queries::zero_query(p));
  return infos_of<CategorySummaryInfo>(answer.categories);
}

std::pair<std::vector<CategorySummaryInfo>, std::vector<InnerSphereInfo>> category_stats(const PyPipeline& p) {
  auto answer = ask<pipeline::answer::CategoryStats>(p, pipeline::ask::CategoryStats{}, pipeline_queries::zero_query(p));
  // The two lists are converted separately, and each keeps the library's order.
  return {infos_of<CategorySummaryInfo>(answer.categories), infos_of<InnerSphereInfo>(answer.inner_spheres)};
}

std::vector<DomainGroupInfo> domain_groups(const PyPipeline& p) {
  // This reads the layer already built, with no library query, so the lock is never released.
  return infos_of<DomainGroupInfo>(p.inner.layer().domain_groups);
}

std::vector<ProjectionWarningInfo> projection_warnings(const PyPipeline& p) {
  return infos_of<ProjectionWarningInfo>(p.inner.warnings());
}

}  // namespace zelvorin::python::pipeline_categories
