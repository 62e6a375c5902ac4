#include "python/pipeline.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/config_dict.hpp"
#include "python/embeddings.hpp"
#include "python/pipeline_categories.hpp"
#include "python/pipeline_exports.hpp"
#include "python/pipeline_queries.hpp"
#include "python/projection.hpp"
#include "python/texts_arg.hpp"
#include "support/format.hpp"

namespace zelvorin::python {
namespace {

std::expected<PyPipeline, pipeline::PipelineError> make_pipeline(Texts categories, PyObject* embeddings_arg,
                                                                 std::optional<embed::PcaProjection> pca,
                                                                 PyObject* config_arg) {
  std::vector<std::vector<double>> embeddings = embedding_args::extract_embedding_batch(embeddings_arg);
  embedding_args::check_category_count(categories.texts.size(), embeddings.size());
  std::uint64_t dim = embeddings.empty() ? 0 : embeddings.front().size();
  std::optional<pipeline::PipelineConfig> config;
  if (config_arg != Py_None) config = config_from_dict_or_raise(config_arg, "invalid PipelineConfig dict: ");
  // The given PCA projects every row, so a row of another length must not reach it.
  if (pca && !embeddings.empty()) projection::check_dimension(pca->dimensionality(), embeddings.front().size());
  // The inputs are native copies by now; fitting and indexing can take long.
  auto built = bind::without_gil([&] {
    if (pca) {
      return config ? pipeline::Pipeline::with_pca_and_config(std::move(categories.texts), std::move(embeddings),
                                                              std::move(*pca), *config)
                    : pipeline::Pipeline::with_pca(std::move(categories.texts), std::move(embeddings), std::move(*pca));
    }
    return config ? pipeline::Pipeline::with_config(std::move(categories.texts), std::move(embeddings), *config)
                  : pipeline::Pipeline::create(std::move(categories.texts), std::move(embeddings));
  });
  if (!built) return std::unexpected(std::move(built.error()));
  return PyPipeline{std::move(*built), dim};
}

std::size_t item_count(const PyPipeline& p) { return p.inner.size(); }
bool has_items(const PyPipeline& p) { return p.inner.size() != 0; }
std::string pipeline_text(const PyPipeline& p) { return text::format("Pipeline(items={})", p.inner.size()); }
std::uint64_t num_items(const PyPipeline& p) { return p.inner.size(); }
std::vector<std::string> categories(const PyPipeline& p) { return p.inner.categories(); }
std::string projection_kind(const PyPipeline& p) { return std::string(pipeline::short_name(p.inner.projection().kind())); }
double explained_variance_ratio(const PyPipeline& p) { return p.inner.explained_variance_ratio(); }

bind::Ref config(const PyPipeline& p) {
  return config_to_dict_or_raise(p.inner.config(), "failed to serialize config: ");
}

}  // namespace

using bind::keyword;
using bind::none;
using bind::optional;
using bind::required;
namespace q = pipeline_queries;
namespace c = pipeline_categories;
namespace x = pipeline_exports;

const bind::ClassDef pipeline_class =
    bind::ClassBuilder<PyPipeline>("Pipeline")
        .constructor<&make_pipeline>(
            {required("categories"), required("embeddings"), keyword("projection", none), keyword("config", none)})
        .property<&num_items>("num_items")
        .property<&categories>("categories")
        .static_method<&x::from_json>("from_json", {required("json")}, "", "Pipeline")
        .method<&config>("config", "Return the [`PipelineConfig`] this pipeline was built with, as a dict.",
                         "typing.Any")
        .property<&projection_kind>("projection_kind",
                                    "Short stable name of the projection family \u2014 \"pca\", \"kernel_pca\",\n"
                                    "\"laplacian_eigenmap\", or \"umap_sphere\".")
        .property<&explained_variance_ratio>("explained_variance_ratio")
        .method<&q::nearest>("nearest", {required("query"), optional("k", 5)})
        .method<&q::nearest_json>("nearest_json", {required("query"), optional("k", 5)})
        .method<&q::similar_above>("similar_above", {required("query"), optional("min_cosine", 0.8)})
        .method<&q::similar_above_json>("similar_above_json", {required("query"), optional("min_cosine", 0.8)})
        .method<&q::concept_path>("concept_path", {required("source_id"), required("target_id"),
                                                   keyword("graph_k", 10), keyword("query", none)})
        .method<&q::concept_path_json>("concept_path_json", {required("source_id"), required("target_id"),
                                                             keyword("graph_k", 10), keyword("query", none)})
        .method<&q::detect_globs>("detect_globs", {keyword("k", none), keyword("max_k", 10), keyword("query", none)})
        .method<&q::detect_globs_json>("detect_globs_json",
                                       {keyword("k", none), keyword("max_k", 10), keyword("query", none)})
        .method<&q::local_manifold>("local_manifold", {required("query"), keyword("neighborhood_k", 10)})
        .method<&q::local_manifold_json>("local_manifold_json", {required("query"), keyword("neighborhood_k", 10)})
        .method<&x::exported_points>("exported_points", "", "builtins.list[builtins.dict[builtins.str, typing.Any]]")
        .method<&x::unique_categories>("unique_categories")
        .method<&x::to_json>("to_json")
        .method<&x::to_csv>("to_csv")
        .method<&c::category_concept_path>("category_concept_path",
                                           {required("source_category"), required("target_category")})
        .method<&c::category_neighbors>("category_neighbors", {required("category"), optional("k", 5)})
        .method<&c::drill_down>("drill_down", {required("category"), required("query"), optional("k", 10)})
        .method<&c::hierarchical_nearest>("hierarchical_nearest", {required("query"), optional("k", 5)},
                                          c::kHierarchicalNearestDoc)
        .method<&c::domain_groups>("domain_groups", "Coarse domain groups detected from category geometry.")
        .method<&c::projection_warnings>("projection_warnings", c::kProjectionWarningsDoc)
        .method<&c::category_stats>("category_stats")
        .length<&item_count>()
        .boolean<&has_items>()
        .repr<&pipeline_text>()
        .build();

}  // namespace zelvorin::python
