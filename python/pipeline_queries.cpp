/*
 * Item queries for a Python Pipeline. A query embedding is extracted with its finiteness checked,
 * then its length is compared with `p.dim` before any library work. Optional queries take a zero
 * vector when absent or None. Each value form asks through the dispatch and converts the records.
 * Each JSON form calls its value form and serializes the result, so both forms share one
 * computation.
 */
#include "python/pipeline_queries.hpp"

#include <utility>

#include "python/embeddings.hpp"

namespace zelvorin::python::pipeline_queries {
namespace {

// For questions the library answers without the embedding: it is still validated when given.
std::vector<double> read_optional_query(const PyPipeline& p, PyObject* query) {
  // An absent argument and an explicit None are handled alike.
  if (query == nullptr || query == Py_None) return zero_query(p);
  return read_query(p, query);
}

}  // namespace

std::vector<double> read_query(const PyPipeline& p, PyObject* query) {
  std::vector<double> embedding = embedding_args::extract_embedding(query);
  // With a pipeline of dimension 3, a query of length 4 raises here, before the lock is released.
  embedding_args::check_query_dimension(p.dim, embedding.size());
  return embedding;
}

// A pipeline of dimension 4 gives {0, 0, 0, 0}.
std::vector<double> zero_query(const PyPipeline& p) { return std::vector<double>(p.dim, 0.0); }

std::vector<NearestHit> nearest(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  std::vector<double> embedding = read_query(p, query);
  return infos_of<NearestHit>(ask<pipeline::answer::Nearest>(p, pipeline::ask::Nearest{k}, embedding).items);
}

std::string nearest_json(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  return result_json(nearest(p, query, k));
}

std::vector<NearestHit> similar_above(const PyPipeline& p, PyObject* query, double min_cosine) {
  std::vector<double> embedding = read_query(p, query);
  // `min_cosine` goes to the library as given; no range check is made here.
  return infos_of<NearestHit>(ask<pipeline::answer::SimilarAbove>(p, pipeline::ask::SimilarAbove{min_cosine}, embedding).items);
}

std::string similar_above_json(const PyPipeline& p, PyObject* query, double min_cosine) {
  return result_json(similar_above(p, query, min_cosine));
}

std::optional<PathResult> concept_path(const PyPipeline& p, std::string source_id, std::string target_id,
                                       std::uint64_t graph_k, PyObject* query) {
  std::vector<double> embedding = read_optional_query(p, query);
  auto answer = ask<pipeline::answer::ConceptPath>(
      p, pipeline::ask::ConceptPath{std::move(source_id), std::move(target_id), graph_k}, embedding);
  // When the library finds no path, Python gets None.
  if (!answer.path) return std::nullopt;
  return PathResult::from_embed(*answer.path);
}

std::string concept_path_json(const PyPipeline& p, std::string source_id, std::string target_id,
                              std::uint64_t graph_k, PyObject* query) {
  return result_json(concept_path(p, std::move(source_id), std::move(target_id), graph_k, query));
}

std::vector<GlobInfo> detect_globs(const PyPipeline& p, std::optional<std::uint64_t> k, std::uint64_t max_k,
                                   PyObject* query) {
  std::vector<double> embedding = read_optional_query(p, query);
  // A None `k` reaches the library as an empty optional together with `max_k`.
  return infos_of<GlobInfo>(ask<pipeline::answer::Globs>(p, pipeline::ask::DetectGlobs{k, max_k}, embedding).globs);
}

std::string detect_globs_json(const PyPipeline& p, std::optional<std::uint64_t> k, std::uint64_t max_k,
                              PyObject* query) {
  return result_json(detect_globs(p, k, max_k, query));
}

ManifoldInfo local_manifold(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k) {
  std::vector<double> embedding = read_query(p, query);
  auto answer = ask<pipeline::answer::LocalManifold>(p, pipeline::ask::LocalManifold{neighborhood_k}, embedding);
  // A manifold answer is a single record, so it is converted directly rather than through
  // `infos_of`.
  return ManifoldInfo::from_embed(answer.manifold);
}

std::string local_manifold_json(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k) {
  return result_json(local_manifold(p, query, neighborhood_k));
}

}  // namespace zelvorin::python::pipeline_queries
