#pragma once
// The pipeline questions that Pipeline and VectorStoreBridge both answer, each taking its answer
// as value-class records, written once for both classes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/dispatch.hpp"
#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/types.hpp"
#include "python/convert_all.hpp"
#include "python/results.hpp"

namespace zelvorin::python {

// Questions to `asked`, a pipeline or a bridge over one, with an embedding the caller has read
// and checked (questions that need none take the zero query). Each runs with the interpreter lock
// released. An error value is raised as its ErrorOf says; an answer of another kind raises
// `mismatch`, the asking class's exception type, with "unexpected output type".
template <class Asked>
class PipelineQuestions {
 public:
  PipelineQuestions(const Asked& asked, PyObject* mismatch) : asked_(asked), mismatch_(mismatch) {}

  std::vector<NearestHit> nearest(std::span<const double> embedding, std::uint64_t k) const {
    return convert_all(ask<pipeline::answer::Nearest>(pipeline::ask::Nearest{k}, embedding).items,
                       &NearestHit::from_embed);
  }

  // Made into objects straight from the answer: a threshold may keep thousands of hits.
  bind::ObjectList<NearestHit> similar_above(std::span<const double> embedding, double min_cosine) const {
    auto answer = ask<pipeline::answer::SimilarAbove>(pipeline::ask::SimilarAbove{min_cosine}, embedding);
    return {bind::object_list<NearestHitValue>(answer.items, [](const pipeline::NearestItem& item) {
      return NearestHitValue::of(NearestHit::from_embed(item));
    })};
  }

  std::optional<PathResult> concept_path(std::span<const double> embedding, std::string_view source_id,
                                         std::string_view target_id, std::uint64_t graph_k) const {
    auto answer =
        ask<pipeline::answer::ConceptPath>(pipeline::ask::ConceptPath{source_id, target_id, graph_k}, embedding);
    if (!answer.path) return std::nullopt;
    return PathResult::from_embed(*answer.path);
  }

  std::vector<GlobInfo> detect_globs(std::span<const double> embedding, std::optional<std::uint64_t> k,
                                     std::uint64_t max_k) const {
    return convert_all(ask<pipeline::answer::Globs>(pipeline::ask::DetectGlobs{k, max_k}, embedding).globs,
                       &GlobInfo::from_embed);
  }

  ManifoldInfo local_manifold(std::span<const double> embedding, std::uint64_t neighborhood_k) const {
    return ManifoldInfo::from_embed(
        ask<pipeline::answer::LocalManifold>(pipeline::ask::LocalManifold{neighborhood_k}, embedding).manifold);
  }

  std::optional<CategoryPathResult> category_concept_path(std::span<const double> embedding,
                                                          std::string_view source_category,
                                                          std::string_view target_category) const {
    auto answer = ask<pipeline::answer::CategoryConceptPath>(
        pipeline::ask::CategoryConceptPath{source_category, target_category}, embedding);
    if (!answer.path) return std::nullopt;
    return CategoryPathResult::from_embed(*answer.path);
  }

  std::vector<CategorySummaryInfo> category_neighbors(std::span<const double> embedding, std::string_view category,
                                                      std::uint64_t k) const {
    return convert_all(
        ask<pipeline::answer::CategoryNeighbors>(pipeline::ask::CategoryNeighbors{category, k}, embedding).categories,
        &CategorySummaryInfo::from_embed);
  }

  std::vector<DrillDownHit> drill_down(std::span<const double> embedding, std::string_view category,
                                       std::uint64_t k) const {
    return convert_all(ask<pipeline::answer::DrillDown>(pipeline::ask::DrillDown{category, k}, embedding).hits,
                       &DrillDownHit::from_embed);
  }

  std::pair<std::vector<CategorySummaryInfo>, std::vector<InnerSphereInfo>> category_stats(
      std::span<const double> embedding) const {
    auto answer = ask<pipeline::answer::CategoryStats>(pipeline::ask::CategoryStats{}, embedding);
    return {convert_all(answer.categories, &CategorySummaryInfo::from_embed),
            convert_all(answer.inner_spheres, &InnerSphereInfo::from_embed)};
  }

 private:
  static auto run(const pipeline::Pipeline& pipeline, const pipeline::PipelineQuery& question,
                  std::span<const double> embedding) {
    return pipeline::run_query(pipeline, question, embedding);
  }
  template <class Bridge>
  static auto run(const Bridge& bridge, const pipeline::PipelineQuery& question, std::span<const double> embedding) {
    return bridge.query(question, embedding);
  }

  // The answer of the expected kind.
  template <class Answer>
  Answer ask(const pipeline::PipelineQuery& question, std::span<const double> embedding) const {
    auto output = bind::without_gil([&] { return run(asked_, question, embedding); });
    if (!output) bind::ErrorOf<typename decltype(output)::error_type>::raise(output.error());
    Answer* answer = std::get_if<Answer>(&*output);
    if (answer == nullptr) bind::raise(mismatch_, "unexpected output type");
    return std::move(*answer);
  }

  const Asked& asked_;
  PyObject* mismatch_;
};

}  // namespace zelvorin::python
