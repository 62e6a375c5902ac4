#pragma once
// The questions a built pipeline answers, each with its own answer type. `run_query` checks the
// ids and category names a question mentions, calls the query that answers it and turns its raw
// records into the pipeline's result records.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/layer/category_layer.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/queries/category_path.hpp"
#include "pipeline/queries/concept_path.hpp"
#include "pipeline/queries/globs.hpp"
#include "pipeline/queries/query.hpp"

namespace zelvorin::pipeline {

// One glob as the pipeline reports it.
struct Glob {
  std::size_t id = 0;
  query::Point3 centroid{};
  std::size_t member_count = 0;
  double radius = 0;
  std::vector<std::pair<std::string, std::size_t>> top_categories;  // at most three, largest count first
};

// The answer of each kind of question.
namespace answer {
struct Nearest {
  std::vector<NearestItem> items;
};
struct SimilarAbove {
  std::vector<NearestItem> items;
};
struct ConceptPath {
  std::optional<pipeline::ConceptPath> path;
};
struct Globs {
  std::vector<Glob> globs;
};
struct LocalManifold {
  query::LocalManifold manifold;
};
struct CategoryConceptPath {
  std::optional<CategoryPath> path;
};
struct CategoryNeighbors {
  std::vector<CategorySummary> categories;
};
struct DrillDown {
  std::vector<DrillDownResult> hits;
};
struct CategoryStats {
  std::vector<CategorySummary> categories;
  std::vector<InnerSphereReport> inner_spheres;
};
}  // namespace answer

// The questions, each naming its answer; their strings are borrowed from the caller for the call.
namespace ask {
struct Nearest {
  using Answer = answer::Nearest;
  std::size_t k = 5;
};
struct SimilarAbove {
  using Answer = answer::SimilarAbove;
  double min_cosine = 0.8;
};
struct ConceptPath {
  using Answer = answer::ConceptPath;
  std::string_view source_id;
  std::string_view target_id;
  std::size_t graph_k = 10;
};
struct DetectGlobs {
  using Answer = answer::Globs;
  std::optional<std::size_t> k;
  std::size_t max_k = 10;
};
struct LocalManifold {
  using Answer = answer::LocalManifold;
  std::size_t neighborhood_k = 10;
};
struct CategoryConceptPath {
  using Answer = answer::CategoryConceptPath;
  std::string_view source_category;
  std::string_view target_category;
};
struct CategoryNeighbors {
  using Answer = answer::CategoryNeighbors;
  std::string_view category;
  std::size_t k = 5;
};
struct DrillDown {
  using Answer = answer::DrillDown;
  std::string_view category;
  std::size_t k = 10;
};
struct CategoryStats {
  using Answer = answer::CategoryStats;
};
}  // namespace ask

template <class Question>
using QueryResult = std::expected<typename Question::Answer, PipelineError>;

// Each question answered; an id or category name it mentions that the pipeline lacks is
// `UnknownId` / `UnknownCategory`. The embedding must have the pipeline's dimension (a zero
// vector when the question needs none).
QueryResult<ask::Nearest> run_query(const Pipeline& pipeline, const ask::Nearest& question,
                                    std::span<const double> embedding);
QueryResult<ask::SimilarAbove> run_query(const Pipeline& pipeline, const ask::SimilarAbove& question,
                                         std::span<const double> embedding);
QueryResult<ask::ConceptPath> run_query(const Pipeline& pipeline, const ask::ConceptPath& question,
                                        std::span<const double> embedding);
QueryResult<ask::DetectGlobs> run_query(const Pipeline& pipeline, const ask::DetectGlobs& question,
                                        std::span<const double> embedding);
QueryResult<ask::LocalManifold> run_query(const Pipeline& pipeline, const ask::LocalManifold& question,
                                          std::span<const double> embedding);
QueryResult<ask::CategoryConceptPath> run_query(const Pipeline& pipeline, const ask::CategoryConceptPath& question,
                                                std::span<const double> embedding);
QueryResult<ask::CategoryNeighbors> run_query(const Pipeline& pipeline, const ask::CategoryNeighbors& question,
                                              std::span<const double> embedding);
QueryResult<ask::DrillDown> run_query(const Pipeline& pipeline, const ask::DrillDown& question,
                                      std::span<const double> embedding);
QueryResult<ask::CategoryStats> run_query(const Pipeline& pipeline, const ask::CategoryStats& question,
                                          std::span<const double> embedding);

// The (label, count) pairs of a glob's members, largest count first, equal counts in order of
// first appearance among the members; at most three.
std::vector<std::pair<std::string, std::size_t>> top_categories(const Pipeline& pipeline,
                                                                std::span<const std::string> member_ids);

}  // namespace zelvorin::pipeline
