#pragma once
// The Pipeline's item queries. Each runner serves both forms of its query (the value classes
// and the JSON text), so the two always compute the same result. A runner reads and checks the
// query embedding with the interpreter lock held, releases the lock for the library call only,
// and copies the answer into value-class records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/bind/python.hpp"
#include "python/pipeline.hpp"
#include "python/results.hpp"

namespace zelvorin::python::pipeline_queries {

// `query` is the caller's embedding; where it is optional, nullptr or None stands for the zero
// query of the pipeline's dimension.
std::vector<NearestHit> run_nearest(const PyPipeline& p, PyObject* query, std::uint64_t k);
std::vector<NearestHit> run_similar_above(const PyPipeline& p, PyObject* query, double min_cosine);
std::optional<PathResult> run_concept_path(const PyPipeline& p, PyObject* query, const std::string& source_id,
                                           const std::string& target_id, std::uint64_t graph_k);
std::vector<GlobInfo> run_detect_globs(const PyPipeline& p, PyObject* query, std::optional<std::uint64_t> k,
                                       std::uint64_t max_k);
ManifoldInfo run_local_manifold(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k);

// The members, in the order of their Python parameters.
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
