#pragma once
// The questions a built pipeline answers, and its answers, one variant per kind in the same
// order. `run_query` checks the ids and category names a question mentions, calls the query
// that answers it and turns its raw records into the pipeline's result records.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/category_layer.hpp"
#include "pipeline/category_path.hpp"
#include "pipeline/concept_path.hpp"
#include "pipeline/globs.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/query.hpp"

namespace zelvorin::pipeline {

namespace ask {
struct Nearest {
  std::size_t k = 5;
};
struct SimilarAbove {
  double min_cosine = 0.8;
};
struct ConceptPath {
  std::string_view source_id;
  std::string_view target_id;
  std::size_t graph_k = 10;
};
struct DetectGlobs {
  std::optional<std::size_t> k;
  std::size_t max_k = 10;
};
struct LocalManifold {
  std::size_t neighborhood_k = 10;
};
struct CategoryConceptPath {
  std::string_view source_category;
  std::string_view target_category;
};
struct CategoryNeighbors {
  std::string_view category;
  std::size_t k = 5;
};
struct DrillDown {
  std::string_view category;
  std::size_t k = 10;
};
struct CategoryStats {};
}  // namespace ask

// The question; its strings are borrowed from the caller for the call.
struct PipelineQuery
    : std::variant<ask::Nearest, ask::SimilarAbove, ask::ConceptPath, ask::DetectGlobs, ask::LocalManifold,
                   ask::CategoryConceptPath, ask::CategoryNeighbors, ask::DrillDown, ask::CategoryStats> {
  using variant::variant;
};

// One glob as the pipeline reports it.
struct Glob {
  std::size_t id = 0;
  query::Point3 centroid{};
  std::size_t member_count = 0;
  double radius = 0;
  std::vector<std::pair<std::string, std::size_t>> top_categories;  // at most three, largest count first
};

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

// The answer; its variant always matches the question's.
struct PipelineOutput
    : std::variant<answer::Nearest, answer::SimilarAbove, answer::ConceptPath, answer::Globs, answer::LocalManifold,
                   answer::CategoryConceptPath, answer::CategoryNeighbors, answer::DrillDown, answer::CategoryStats> {
  using variant::variant;
};

// Answers one question; an id or category name the question mentions that the pipeline lacks
// is `UnknownId` / `UnknownCategory`. The embedding must have the pipeline's dimension (a zero
// vector when the question needs none).
std::expected<PipelineOutput, PipelineError> run_query(const Pipeline& pipeline, const PipelineQuery& question,
                                                       std::span<const double> embedding);

// The (label, count) pairs of a glob's members, largest count first, equal counts in order of
// first appearance among the members; at most three.
std::vector<std::pair<std::string, std::size_t>> top_categories(const Pipeline& pipeline,
                                                                std::span<const std::string> member_ids);

}  // namespace zelvorin::pipeline
