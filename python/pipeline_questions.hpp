#pragma once
// The pipeline questions that Pipeline and VectorStoreBridge both answer, each taking its answer
// as value-class records, written once for both classes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pipeline/queries/dispatch.hpp"
#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/types.hpp"
#include "python/convert_all.hpp"
#include "python/results.hpp"

namespace zelvorin::python {

// Questions to `asked`, a pipeline or a bridge over one, with an embedding the caller has read
// and checked (questions that need none take the zero query). Each runs with the interpreter lock
// released; an error value is raised as its ErrorOf says.
template <class Asked>
class PipelineQuestions {
 public:
  explicit PipelineQuestions(const Asked& asked) : asked_(asked) {}

  std::vector<NearestHit> nearest(std::span<const double> embedding, std::uint64_t k) const {
    return convert_all(ask(pipeline::ask::Nearest{k}, embedding).items,
                       &NearestHit::from_embed);
  }

  // Made into objects straight from the answer: a threshold may keep thousands of hits.
  bind::ObjectList<NearestHit> similar_above(std::span<const double> embedding, double min_cosine) const {
    auto answer = ask(pipeline::ask::SimilarAbove{min_cosine}, embedding);
    return {bind::object_list<NearestHitValue>(answer.items, [](const pipeline::NearestItem& item) {
      return NearestHitValue::of(NearestHit::from_embed(item));
    })};
  }

  std::optional<PathResult> concept_path(std::span<const double> embedding, std::string_view source_id,
                                         std::string_view target_id, std::uint64_t graph_k) const {
    auto answer =
        ask(pipeline::ask::ConceptPath{source_id, target_id, graph_k}, embedding);
    if (!answer.path) return std::nullopt;
    return PathResult::from_embed(*answer.path);
  }

  std::vector<GlobInfo> detect_globs(std::span<const double> embedding, std::optional<std::uint64_t> k,
                                     std::uint64_t max_k) const {
    return convert_all(ask(pipeline::ask::DetectGlobs{k, max_k}, embedding).globs,
                       &GlobInfo::from_embed);
  }

  ManifoldInfo local_manifold(std::span<const double> embedding, std::uint64_t neighborhood_k) const {
    return ManifoldInfo::from_embed(
        ask(pipeline::ask::LocalManifold{neighborhood_k}, embedding).manifold);
  }

  std::optional<CategoryPathResult> category_concept_path(std::span<const double> embedding,
                                                          std::string_view source_category,
                                                          std::string_view target_category) const {
    auto answer = ask(
        pipeline::ask::CategoryConceptPath{source_category, target_category}, embedding);
    if (!answer.path) return std::nullopt;
    return CategoryPathResult::from_embed(*answer.path);
  }

  std::vector<CategorySummaryInfo> category_neighbors(std::span<const double> embedding, std::string_view category,
                                                      std::uint64_t k) const {
    return convert_all(
        ask(pipeline::ask::CategoryNeighbors{category, k}, embedding).categories,
        &CategorySummaryInfo::from_embed);
  }

  std::vector<DrillDownHit> drill_down(std::span<const double> embedding, std::string_view category,
                                       std::uint64_t k) const {
    return convert_all(ask(pipeline::ask::DrillDown{category, k}, embedding).hits,
                       &DrillDownHit::from_embed);
  }

  std::pair<std::vector<CategorySummaryInfo>, std::vector<InnerSphereInfo>> category_stats(
      std::span<const double> embedding) const {
    auto answer = ask(pipeline::ask::CategoryStats{}, embedding);
    return {convert_all(answer.categories, &CategorySummaryInfo::from_embed),
            convert_all(answer.inner_spheres, &InnerSphereInfo::from_embed)};
  }

  // The question's answer; an error value is raised as its ErrorOf says.
  template <class Question>
  typename Question::Answer ask(const Question& question, std::span<const double> embedding) const {
    auto output = bind::without_gil([&] { return run(asked_, question, embedding); });
    if (!output) bind::ErrorOf<typename decltype(output)::error_type>::raise(output.error());
    return std::move(*output);
  }

 private:
  // A pipeline answers itself; a bridge answers in its records' ids.
  static auto run(const Asked& asked, const auto& question, std::span<const double> embedding) {
    if constexpr (std::is_same_v<Asked, pipeline::Pipeline>) {
      return pipeline::run_query(asked, question, embedding);
    } else {
      return asked.query(question, embedding);
    }
  }

  const Asked& asked_;
};

}  // namespace zelvorin::python
