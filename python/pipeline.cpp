#include "python/pipeline.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/export.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/declare.hpp"
#include "python/config_dict.hpp"
#include "python/convert_all.hpp"
#include "python/embeddings.hpp"
#include "python/json_text.hpp"
#include "python/pipeline_document.hpp"
#include "python/pipeline_questions.hpp"
#include "python/projection.hpp"
#include "python/results.hpp"
#include "python/texts_arg.hpp"
#include "support/format.hpp"

namespace zelvorin::python {
namespace {

// ---- Construction and plain members ---------------------------------------------------------


std::expected<PyPipeline, pipeline::PipelineError> make_pipeline(Texts categories, PyObject* embeddings_arg,
                                                                 std::optional<embed::PcaProjection> pca,
                                                                 PyObject* config_arg) {
  std::optional<embedding_args::Due> width;
  if (pca) width = embedding_args::Due{pca->dimensionality(), projection::check_dimension};
  std::vector<std::vector<double>> embeddings =
      embedding_args::extract_labelled_batch(embeddings_arg, categories.texts.size(), width);
  std::uint64_t dim = embeddings.empty() ? 0 : embeddings.front().size();
  std::optional<pipeline::PipelineConfig> config;
  if (config_arg != Py_None) config = config_from_dict_or_raise(config_arg, "invalid PipelineConfig dict: ");
  // The given PCA projects every row, so a row of another length must not reach it; nothing is
  // fitted, so the first such row is refused as a projection refuses it.
  if (pca) {
    for (const std::vector<double>& row : embeddings) projection::check_dimension(pca->dimensionality(), row.size());
  }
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


// ---- Exports --------------------------------------------------------------------------------
// They only copy, so they keep the interpreter lock.

std::string to_csv(const PyPipeline& p) { return pipeline::to_csv(p.inner); }

std::string to_json(const PyPipeline& p) { return pipeline::to_json(p.inner); }

void set_item(PyObject* dict, std::string_view key, const bind::Ref& value) {
  bind::Ref name = bind::to_py(key);
  if (PyDict_SetItem(dict, name.get(), value.get()) < 0) bind::throw_python_error();
}

bind::Ref point_dict(const pipeline::ExportedPoint& e) {
  bind::Ref dict = bind::Ref::steal(PyDict_New());
  if (!dict) bind::throw_python_error();
  set_item(dict.get(), "id", bind::to_py(std::string_view(e.id)));
  set_item(dict.get(), "category", bind::to_py(std::string_view(e.category)));
  const std::array<std::pair<std::string_view, double>, 8> numbers{{{"r", e.r},
                                                                    {"theta", e.theta},
                                                                    {"phi", e.phi},
                                                                    {"x", e.x},
                                                                    {"y", e.y},
                                                                    {"z", e.z},
                                                                    {"certainty", e.certainty},
                                                                    {"intensity", e.intensity}}};
  for (const auto& [key, value] : numbers) set_item(dict.get(), key, bind::to_py(value));
  return dict;
}

// A list of dicts with the keys id, category, r, theta, phi, x, y, z, certainty, intensity.
bind::Ref exported_points(const PyPipeline& p) {
  std::vector<pipeline::ExportedPoint> points = pipeline::exported_points(p.inner);
  bind::Ref list = bind::Ref::steal(PyList_New(static_cast<Py_ssize_t>(points.size())));
  for (std::size_t i = 0; i < points.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), point_dict(points[i]).release());
  }
  return list;
}

std::vector<std::string> unique_categories(const PyPipeline& p) { return p.inner.unique_categories(); }

// A new Pipeline from a pipeline document, built with the default configuration while holding
// the lock.
bind::Ref from_json(JsonText json) {
  PipelineDocument document = read_pipeline_document(json.text);
  std::uint64_t dim = document.embeddings.empty() ? 0 : document.embeddings.front().size();
  // Every inconsistency (lengths, too few items, ragged rows) is the build's to report.
  auto built = pipeline::Pipeline::create(std::move(document.categories), std::move(document.embeddings));
  if (!built) bind::ErrorOf<pipeline::PipelineError>::raise(built.error());
  return bind::make_object(PyPipeline{std::move(*built), dim});
}

// ---- Queries --------------------------------------------------------------------------------
// Each query reads and checks its embedding with the interpreter lock held, releases the lock for
// the library call only, and copies the answer into value-class records. Each `_json` form
// serves the same records as JSON text, so the two always agree.

// The caller's embedding, checked for finiteness and for the pipeline's dimension (by the
// reader, which refuses one vastly longer unread) before any library work starts.
std::vector<double> read_query(const PyPipeline& p, PyObject* query) {
  return embedding_args::extract_embedding(query, embedding_args::Due{p.dim, embedding_args::check_query_dimension});
}

// What questions that need no embedding are asked with.
std::vector<double> zero_query(const PyPipeline& p) { return std::vector<double>(p.dim, 0.0); }

// For questions the library answers without the embedding: it is still validated when given;
// None stands for the zero query.
std::vector<double> read_optional_query(const PyPipeline& p, PyObject* query) {
  if (query == nullptr || query == Py_None) return zero_query(p);
  return read_query(p, query);
}

PipelineQuestions<pipeline::Pipeline> questions(const PyPipeline& p) {
  return PipelineQuestions<pipeline::Pipeline>(p.inner);
}

// Hits as objects that share the pipeline's strs of each item's id and label.
bind::ObjectList<NearestHit> hit_objects(const PyPipeline& p, std::span<const pipeline::NearestView> views) {
  return {p.names.hit_list(views, p.inner.size())};
}

bind::ObjectList<NearestHit> hit_objects(const PyPipeline& p, std::span<const pipeline::NearestItem> items) {
  std::vector<pipeline::NearestView> views;
  views.reserve(items.size());
  for (const pipeline::NearestItem& item : items) {
    views.push_back({item.id, item.category, p.inner.item_of_id(item.id), item.confidence, item.distance,
                     item.certainty, item.intensity});
  }
  return hit_objects(p, views);
}

std::vector<pipeline::NearestItem> nearest_items(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  return questions(p).ask(pipeline::ask::Nearest{k}, read_query(p, query)).items;
}

bind::ObjectList<NearestHit> nearest(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  return hit_objects(p, nearest_items(p, query, k));
}

std::string nearest_json(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  return result_json(convert_all(nearest_items(p, query, k), &NearestHit::from_embed));
}

// The similarity hits as views of the pipeline's own strings, which stay put for the call: the
// receiver is held and never changes once built. A threshold may keep thousands of hits, so
// each is copied once, into its object or its record, instead of into the dispatcher's owned
// answer first (the same hits, tested so).
std::vector<pipeline::NearestView> similar_views(const PyPipeline& p, PyObject* query, double min_cosine) {
  std::vector<double> embedding = read_query(p, query);
  return bind::without_gil([&] { return pipeline::similar_views(p.inner, embedding, min_cosine); });
}

bind::ObjectList<NearestHit> similar_above(const PyPipeline& p, PyObject* query, double min_cosine) {
  return hit_objects(p, similar_views(p, query, min_cosine));
}

std::string similar_above_json(const PyPipeline& p, PyObject* query, double min_cosine) {
  return result_json(convert_all(similar_views(p, query, min_cosine), &NearestHit::from_view));
}

std::optional<PathResult> concept_path(const PyPipeline& p, std::string source_id, std::string target_id,
                                       std::uint64_t graph_k, PyObject* query) {
  return questions(p).concept_path(read_optional_query(p, query), source_id, target_id, graph_k);
}

std::string concept_path_json(const PyPipeline& p, std::string source_id, std::string target_id, std::uint64_t graph_k,
                              PyObject* query) {
  return result_json(concept_path(p, std::move(source_id), std::move(target_id), graph_k, query));
}

std::vector<GlobInfo> detect_globs(const PyPipeline& p, std::optional<std::uint64_t> k, std::uint64_t max_k,
                                   PyObject* query) {
  return questions(p).detect_globs(read_optional_query(p, query), k, max_k);
}

std::string detect_globs_json(const PyPipeline& p, std::optional<std::uint64_t> k, std::uint64_t max_k,
                              PyObject* query) {
  return result_json(detect_globs(p, k, max_k, query));
}

ManifoldInfo local_manifold(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k) {
  return questions(p).local_manifold(read_query(p, query), neighborhood_k);
}

std::string local_manifold_json(const PyPipeline& p, PyObject* query, std::uint64_t neighborhood_k) {
  return result_json(local_manifold(p, query, neighborhood_k));
}

// ---- Category and layer queries -------------------------------------------------------------
// `domain_groups` and `projection_warnings` only copy what the build already holds.

std::vector<DrillDownHit> drill_down(const PyPipeline& p, std::string category, PyObject* query, std::uint64_t k) {
  // `category` and `k` are converted by now; a bad query is reported before an unknown
  // category, which only the library can tell.
  return questions(p).drill_down(read_query(p, query), category, k);
}

bind::ObjectList<NearestHit> hierarchical_nearest(const PyPipeline& p, PyObject* query, std::uint64_t k) {
  std::vector<double> embedding = read_query(p, query);
  auto items = bind::without_gil([&] { return pipeline::hierarchical_nearest(p.inner, embedding, k); });
  return hit_objects(p, items);
}

std::optional<CategoryPathResult> category_concept_path(const PyPipeline& p, std::string source_category,
                                                        std::string target_category) {
  return questions(p).category_concept_path(zero_query(p), source_category, target_category);
}

std::vector<CategorySummaryInfo> category_neighbors(const PyPipeline& p, std::string category, std::uint64_t k) {
  return questions(p).category_neighbors(zero_query(p), category, k);
}

std::pair<std::vector<CategorySummaryInfo>, std::vector<InnerSphereInfo>> category_stats(const PyPipeline& p) {
  return questions(p).category_stats(zero_query(p));
}

std::vector<DomainGroupInfo> domain_groups(const PyPipeline& p) {
  return convert_all(p.inner.layer().domain_groups, &DomainGroupInfo::from_embed);
}

std::vector<ProjectionWarningInfo> projection_warnings(const PyPipeline& p) {
  return convert_all(p.inner.warnings(), &ProjectionWarningInfo::from_embed);
}

}  // namespace

using bind::keyword;
using bind::none;
using bind::optional;
using bind::required;

const bind::ClassDef pipeline_class =
    bind::ClassBuilder<PyPipeline>("Pipeline")
        .constructor<&make_pipeline>(
            {required("categories"), required("embeddings"), keyword("projection", none), keyword("config", none)})
        .property<&num_items>("num_items")
        .property<&categories>("categories")
        .static_method<&from_json>("from_json", {required("json")}, "", "Pipeline")
        .method<&config>("config", "Return the [`PipelineConfig`] this pipeline was built with, as a dict.",
                         "typing.Any")
        .property<&projection_kind>("projection_kind",
                                    "Short stable name of the projection family \u2014 \"pca\", \"kernel_pca\",\n"
                                    "\"laplacian_eigenmap\", or \"umap_sphere\".")
        .property<&explained_variance_ratio>("explained_variance_ratio")
        .method<&nearest>("nearest", {required("query"), optional("k", 5)})
        .method<&nearest_json>("nearest_json", {required("query"), optional("k", 5)})
        .method<&similar_above>("similar_above", {required("query"), optional("min_cosine", 0.8)})
        .method<&similar_above_json>("similar_above_json", {required("query"), optional("min_cosine", 0.8)})
        .method<&concept_path>("concept_path", {required("source_id"), required("target_id"), keyword("graph_k", 10),
                                                keyword("query", none)})
        .method<&concept_path_json>("concept_path_json", {required("source_id"), required("target_id"),
                                                          keyword("graph_k", 10), keyword("query", none)})
        .method<&detect_globs>("detect_globs", {keyword("k", none), keyword("max_k", 10), keyword("query", none)})
        .method<&detect_globs_json>("detect_globs_json",
                                    {keyword("k", none), keyword("max_k", 10), keyword("query", none)})
        .method<&local_manifold>("local_manifold", {required("query"), keyword("neighborhood_k", 10)})
        .method<&local_manifold_json>("local_manifold_json", {required("query"), keyword("neighborhood_k", 10)})
        .method<&exported_points>("exported_points", "", "builtins.list[builtins.dict[builtins.str, typing.Any]]")
        .method<&unique_categories>("unique_categories")
        .method<&to_json>("to_json")
        .method<&to_csv>("to_csv")
        .method<&category_concept_path>("category_concept_path",
                                        {required("source_category"), required("target_category")})
        .method<&category_neighbors>("category_neighbors", {required("category"), optional("k", 5)})
        .method<&drill_down>("drill_down", {required("category"), required("query"), optional("k", 10)})
        .method<&hierarchical_nearest>("hierarchical_nearest", {required("query"), optional("k", 5)},
                                       "Hierarchical nearest-neighbor search.\n"
                                       "\n"
                                       "Falls back to plain `nearest` when EVR is above "
                                       "`config.routing.low_evr_threshold`;\n"
                                       "otherwise routes the query to the nearest domain group and drills into its "
                                       "member categories.")
        .method<&domain_groups>("domain_groups", "Coarse domain groups detected from category geometry.")
        .method<&projection_warnings>("projection_warnings",
                                      "Structured warnings when projection quality (EVR) is below the\n"
                                      "configured threshold. Empty when the projection is healthy.")
        .method<&category_stats>("category_stats")
        .length<&item_count>()
        .boolean<&has_items>()
        .repr<&pipeline_text>()
        .build();

}  // namespace zelvorin::python
