#pragma once
// The Pipeline's item queries. Each runner serves both forms of its query (the value classes
// and the JSON text), so the two always compute the same result. A runner reads and checks the
// query embedding with the interpreter lock held, releases the lock for the library call only,
// and copies the answer into value-class records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/dispatch.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/python.hpp"
#include "python/pipeline.hpp"
#include "python/results.hpp"

namespace zelvorin::python::pipeline_queries {

// The caller's embedding, checked for finiteness (by the reader) and for the pipeline's
// dimension before any library work starts.
std::vector<double> read_query(const PyPipeline& p, PyObject* query);
// What questions that need no embedding are asked with.
std::vector<double> zero_query(const PyPipeline& p);

// Asks the library with the lock released and takes the answer of the expected kind.
template <class Answer>
Answer ask(const PyPipeline& p, const pipeline::PipelineQuery& question, std::span<const double> embedding) {
  auto output = bind::without_gil([&] { return p.inner.query(question, embedding); });
  if (!output) bind::ErrorOf<pipeline::PipelineError>::raise(output.error());
  Answer* answer = std::get_if<Answer>(&*output);
  if (answer == nullptr) bind::raise_value_error("unexpected output type");
  return std::move(*answer);
}

// Each library record converted by its value class, in the library's order.
template <class Info, class Record>
std::vector<Info> infos_of(const std::vector<Record>& records) {
  std::vector<Info> out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(Info::from_embed(record));
  return out;
}

// The members, in the order of their Python parameters. `query` is the caller's embedding; where
// it is optional, None stands for the zero query of the pipeline's dimension.
std::vector<NearestHit> nearest(const PyPipeline& p, PyObject* query, std::uint64_t k);
std::string nearest_json(const PyPipeline& p, PyObject* query, std::uint64_t k);
std::vector<NearestHit> similar_above(const PyPipeline& p, PyObject* query, double min_cosine);
std::string similar_above_json(const PyPipeline& p, PyObject* query, double min_cosine);
std::optional<PathResult> concept_path(const PyPipeline& p, std::string source_id, std::string target_id,
                                       std::uint64_t graph_k, PyObject* query);
std::string concept_path_json(const PyPipeline& p, std::string source_id, std::string target_id,
                              std::uint64_t graph_k, PyObject* query);
std::vector<GlobInfo> detect_globs(const PyPipeline& p, std::optional<std::uint64_t> k, std::uint64_t max_k,
                                   PyObject* query);
std::string detect_globs_json(const PyPipeline& p, std::optional<std::uint64_t> k, std::uint64_t max_k,
                              PyObject* query);
ManifoldInfo local_manifold(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k);
std::string local_manifold_json(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k);

}  // namespace zelvorin::python::pipeline_queries
