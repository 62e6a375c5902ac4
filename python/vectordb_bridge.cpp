/*
 * Defines the Python VectorStoreBridge methods over a library bridge that reads vectors from the
 * store an InMemoryStore object holds. A build pulls the records and fits the pipeline through the
 * shared runtime's block_on; until then the projection and the current pipeline are null. Query
 * embeddings arrive as QueryEmbedding, which may be left unread, and every query passes through
 * checked, which measures it against the fitted projection's input dimension. The questions go
 * through a PipelineQuestions made afresh on each call, while the remaining methods read the built
 * pipeline or the bridge directly.
 */
#include "python/vectordb_bridge.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/bind/gil.hpp"
#include "python/config_dict.hpp"
#include "python/convert_all.hpp"
#include "python/embeddings.hpp"
#include "python/pipeline_questions.hpp"
#include "python/results.hpp"
#include "support/format.hpp"

namespace zelvorin::python {
namespace {

// A query embedding, read as an argument (a TypeError names it) element by element like a
// record's vector. One longer than an argument is read up to waits unread until it can be put to
// the bridge's dimension (`checked`).
struct QueryEmbedding {
  // Holds either the values already read or a sequence left unread; checked decides what happens
  // to each.
  embedding_args::PendingArgument<double> pending;
};

}  // namespace
}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::QueryEmbedding> {
  // Only the pending form is made here, so an argument that is not a sequence of floats fails
  // naming the argument, while its length is judged later by checked.
  static python::QueryEmbedding from(PyObject* o) { return {python::embedding_args::pending_sequence(o)}; }
  static std::string annotation() { return "typing.Sequence[builtins.float]"; }
};
}  // namespace zelvorin::bind

namespace zelvorin::python {
namespace {

using Bridge = PyVectorStoreBridge;
using store_conversions::value_or_raise;

// Used when batch_size or max_records is None in the constructor call.
constexpr std::uint64_t kDefaultBatchSize = 100;
constexpr std::uint64_t kDefaultMaxRecords = 500'000;

Bridge make_bridge(const PyInMemoryStore& store, std::optional<std::uint64_t> batch_size,
                   std::optional<std::uint64_t> max_records) {
  // Every bridge uses the magnitude radial strategy with volumetric on; only the batch size and
  // the record cap come from the caller. With both None, that is 100 records per batch and at most
  // 500,000 loaded.
  vectordb::VectorStoreBridgeConfig config{
      .radial = embed::RadialStrategy::magnitude(),
      .batch_size = batch_size.value_or(kDefaultBatchSize),
      .max_records = max_records.value_or(kDefaultMaxRecords),
      .volumetric = true,
  };
  // The bridge gets a SharedStore over the same store and keeps the same runtime, so its block_on
  // calls run on the runtime the InMemoryStore object uses.
  return {vectordb::VectorStoreBridge<vectordb::SharedStore>(vectordb::SharedStore(store.store), config),
          store.runtime};
}

// The length every query embedding must have once built: the build's record vector length.
std::optional<std::size_t> input_dimension(const Bridge& b) {
  // A projection exists only after a build, and its input dimension is the record vector length
  // the build fitted on.
  if (const pipeline::AnyProjection* fitted = b.bridge.projection()) return fitted->input_dimension();
  return std::nullopt;
}

// The query's values, checked as the Pipeline's queries are: finite, then of the dimension of
// the build (none before a build). An embedding left unread is put to that dimension first;
// before a build it is not read at all, since no values can be answered then (the library says
// the pipeline is not built).
std::vector<double> checked(const Bridge& b, QueryEmbedding embedding) {
  const std::optional<std::size_t> expected = input_dimension(b);
  // Before a build, an unread embedding is dropped. An empty query goes on to the question, which
  // then fails as not built, instead of a long sequence being read for nothing.
  if (!expected && embedding.pending.unread) return {};
  // The expected dimension (0 before a build) and the dimension check go with the pending value,
  // so one left unread is measured against the build before it is read.
  std::vector<double> values = embedding_args::take(
      std::move(embedding.pending), {expected.value_or(0), embedding_args::check_query_dimension}, "embedding");
  embedding_args::check_finite(values);
  // Values already read are checked here; for a 384-dimension build, a 383-value query is refused.
  // With no build the length is not checked, and the question reports the missing build.
  if (expected) embedding_args::check_query_dimension(*expected, values.size());
  return values;
}

// What questions that need no embedding are asked with (empty before a build, which the
// library then answers with its not-built error).
std::vector<double> zero_query(const Bridge& b) { return std::vector<double>(input_dimension(b).value_or(0), 0.0); }

// Used by the methods that read the pipeline itself. It raises RuntimeError "pipeline not built"
// rather than dereferencing null.
const pipeline::Pipeline& built_pipeline(const Bridge& b) {
  const pipeline::Pipeline* built = b.bridge.current_pipeline();
  if (built == nullptr) bind::raise_runtime_error("pipeline not built");
  return *built;
}

// The build runs to completion on the store runtime, and a store or build error is raised through
// value_or_raise.
void build_pipeline(Bridge& b, std::string category_key) {
  value_or_raise(b.runtime->block_on(b.bridge.build_pipeline(category_key)));
}

// The config dict is read before the build starts, so an invalid dict raises without the bridge
// being touched.
void build_pipeline_with_config(Bridge& b, PyObject* config_arg, std::string category_key) {
  pipeline::PipelineConfig config = config_from_dict_or_raise(config_arg, "invalid config dict: ");
  value_or_raise(b.runtime->block_on(b.bridge.build_pipeline_with_config(std::move(config), category_key)));
}

// A fresh PipelineQuestions over the bridge is made for each query, so nothing is kept from one
// call to the next.
PipelineQuestions<vectordb::VectorStoreBridge<vectordb::SharedStore>> questions(const Bridge& b) {
  return PipelineQuestions<vectordb::VectorStoreBridge<vectordb::SharedStore>>(b.bridge);
}

// The embedding is checked before the question is asked, as in every query that takes one.
std::vector<NearestHit> query_nearest(const Bridge& b, QueryEmbedding embedding, std::uint64_t k) {
  return questions(b).nearest(checked(b, std::move(embedding)), k);
}

bind::ObjectList<NearestHit> query_similar(const Bridge& b, QueryEmbedding embedding, double min_cosine) {
  return questions(b).similar_above(checked(b, std::move(embedding)), min_cosine);
}

// The embedding comes after the ids and graph_k, and is checked like the others before the path
// search.
std::optional<PathResult> query_concept_path(const Bridge& b, std::string source_id, std::string target_id,
                                             std::uint64_t graph_k, QueryEmbedding embedding) {
  return questions(b).concept_path(checked(b, std::move(embedding)), source_id, target_id, graph_k);
}

// A None k is passed on unset, together with max_k.
std::vector<GlobInfo> query_detect_globs(const Bridge& b, QueryEmbedding embedding, std::optional<std::uint64_t> k,
                                         std::uint64_t max_k) {
  return questions(b).detect_globs(checked(b, std::move(embedding)), k, max_k);
}

ManifoldInfo query_local_manifold(const Bridge& b, QueryEmbedding embedding, std::uint64_t neighborhood_k) {
  return questions(b).local_manifold(checked(b, std::move(embedding)), neighborhood_k);
}

// Category questions need no embedding and are asked with zero_query: a zero vector of the built
// dimension, or an empty one before a build.
std::optional<CategoryPathResult> category_concept_path(const Bridge& b, std::string source_category,
                                                        std::string target_category) {
  return questions(b).category_concept_path(zero_query(b), source_category, target_category);
}

std::vector<CategorySummaryInfo> category_neighbors(const Bridge& b, std::string category, std::uint64_t k) {
  return questions(b).category_neighbors(zero_query(b), category, k);
}

std::vector<DrillDownHit> drill_down(const Bridge& b, std::string category, QueryEmbedding embedding,
                                     std::uint64_t k) {
  return questions(b).drill_down(checked(b, std::move(embedding)), category, k);
}

std::pair<std::vector<CategorySummaryInfo>, std::vector<InnerSphereInfo>> category_stats(const Bridge& b) {
  return questions(b).category_stats(zero_query(b));
}

// The query is checked first, so a bad embedding is reported before the missing build. The search
// runs with the lock released, capturing the checked query by reference, and its library items are
// converted to NearestHit afterwards.
std::vector<NearestHit> hierarchical_nearest(const Bridge& b, QueryEmbedding embedding, std::uint64_t k) {
  const std::vector<double> query = checked(b, std::move(embedding));
  built_pipeline(b);  // before a build this says "pipeline not built", as domain_groups does
  auto items = bind::without_gil([&] { return b.bridge.hierarchical_nearest(query, k); });
  return convert_all(value_or_raise(std::move(items)), &NearestHit::from_embed);
}

// Read straight from the built pipeline's layer, so before a build it raises instead of returning
// an empty list.
std::vector<DomainGroupInfo> domain_groups(const Bridge& b) {
  return convert_all(built_pipeline(b).layer().domain_groups, &DomainGroupInfo::from_embed);
}

std::vector<ProjectionWarningInfo> projection_warnings(const Bridge& b) {
  return convert_all(built_pipeline(b).warnings(), &ProjectionWarningInfo::from_embed);
}

// Each hit becomes a dict with id, score and metadata, the metadata converted as JSON values.
// PyDict_SetItemString adds its own references, so the Refs drop theirs at each loop's end, and
// PyList_SET_ITEM steals the hit into slot i.
bind::Ref hybrid_search(const Bridge& b, QueryEmbedding embedding, std::uint64_t final_k, std::uint64_t recall_k) {
  const std::vector<double> query = checked(b, std::move(embedding));
  std::vector<vectordb::SearchHit> hits =
      value_or_raise(b.runtime->block_on(b.bridge.hybrid_search(query, final_k, recall_k)));
  bind::Ref list = bind::Ref::steal(PyList_New(static_cast<Py_ssize_t>(hits.size())));
  for (std::size_t i = 0; i < hits.size(); ++i) {
    bind::Ref hit = bind::Ref::steal(PyDict_New());
    bind::Ref id = bind::to_py(std::string_view(hits[i].id));
    bind::Ref score = bind::to_py(hits[i].score);
    bind::Ref metadata = store_conversions::metadata_to_py(hits[i].metadata);
    if (PyDict_SetItemString(hit.get(), "id", id.get()) != 0 ||
        PyDict_SetItemString(hit.get(), "score", score.get()) != 0 ||
        PyDict_SetItemString(hit.get(), "metadata", metadata.get()) != 0) {
      bind::throw_python_error();
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), hit.release());
  }
  return list;
}

// Returns the number the bridge's sync reports, once the sync completes on the store runtime.
std::uint64_t sync_projections(const Bridge& b) {
  return value_or_raise(b.runtime->block_on(b.bridge.sync_projections()));
}

// None until a projection is fitted; after that, the family's short name.
std::optional<std::string> projection_kind(const Bridge& b) {
  const pipeline::AnyProjection* fitted = b.bridge.projection();
  if (fitted == nullptr) return std::nullopt;
  return std::string(pipeline::short_name(fitted->kind()));
}

// Unlike domain_groups, this gives None before a build rather than raising.
bind::Ref config(const Bridge& b) {
  const pipeline::Pipeline* built = b.bridge.current_pipeline();
  if (built == nullptr) return bind::Ref::borrow(Py_None);
  return config_to_dict_or_raise(built->config(), "failed to serialize config: ");
}

// Backs len() with the bridge's count of loaded records.
std::size_t loaded_records(const Bridge& b) { return b.bridge.loaded_records(); }

std::string bridge_text(const Bridge& b) { return text::format("VectorStoreBridge(records={})", b.bridge.loaded_records()); }

}  // namespace

using bind::keyword;
using bind::Lock;
using bind::none;
using bind::optional;
using bind::required;

// Signature defaults: k 5 for query_nearest, category_neighbors and hierarchical_nearest;
// min_cosine 0.8; graph_k, max_k and neighborhood_k 10; drill_down k 10; hybrid_search final_k 5
// and recall_k 20. batch_size and max_records stay None until make_bridge fills them in.
const bind::ClassDef vector_store_bridge_class =
    bind::ClassBuilder<PyVectorStoreBridge>(
        "VectorStoreBridge",
        "Bridge between an InMemoryStore and the zelvorin pipeline.\n\nPulls vectors from the store, fits a "
        "projection, and exposes the\nfull zelvorin query surface (nearest, concept path, globs, category\n"
        "enrichment, hierarchical routing, hybrid search).")
        .constructor<&make_bridge>(
            {required("store"), keyword("batch_size", none), keyword("max_records", none)},
            "Create a bridge from an InMemoryStore.\n\nArgs:\n    store: The InMemoryStore to pull vectors from.\n"
            "    batch_size: Records per batch for sync operations. Default 100.\n    max_records: Upper bound on "
            "records to load. Default 500,000.")
        .method<&build_pipeline>("build_pipeline", {keyword("category_key", "category")},
                                 "Pull all vectors from the store and build the zelvorin\npipeline using PCA with "
                                 "the bridge's default radial\nstrategy and volumetric settings.")
        .method<&build_pipeline_with_config>(
            "build_pipeline_with_config", {required("config", "typing.Any"), keyword("category_key", "category")},
            "Pull all vectors and build the pipeline with an explicit\nPipelineConfig (non-PCA projections, custom "
            "bridge /\ninner-sphere / routing thresholds).")
        .method<&query_nearest>("query_nearest", {required("embedding"), keyword("k", 5)})
        .method<&query_similar>("query_similar", {required("embedding"), keyword("min_cosine", 0.8)})
        .method<&query_concept_path>("query_concept_path", {required("source_id"), required("target_id"),
                                                            keyword("graph_k", 10), keyword("embedding")})
        .method<&query_detect_globs>("query_detect_globs",
                                     {required("embedding"), keyword("k", none), keyword("max_k", 10)})
        .method<&query_local_manifold>("query_local_manifold",
                                       {required("embedding"), keyword("neighborhood_k", 10)},
                                       "Fit a local manifold around the query point in the\npipeline's projected "
                                       "space.")
        .method<&category_concept_path>("category_concept_path",
                                        {required("source_category"), required("target_category")},
                                        "Find the shortest path between two categories through\nthe category graph.")
        .method<&category_neighbors>("category_neighbors", {required("category"), keyword("k", 5)},
                                     "k-NN over category centroids starting from `category`.")
        .method<&drill_down>("drill_down", {required("category"), required("embedding"), keyword("k", 10)},
                             "Drill into one category: k-NN within that category using\nits inner sphere's "
                             "projection when available.")
        .method<&category_stats>("category_stats", "Per-category summaries plus inner-sphere reports.")
        .method<&hierarchical_nearest>("hierarchical_nearest", {required("embedding"), keyword("k", 5)})
        .method<&domain_groups>("domain_groups", "Coarse domain groups detected from category geometry.")
        .method<&projection_warnings>("projection_warnings", "Projection-quality warnings. Empty when EVR is healthy.")
        .method<&hybrid_search>("hybrid_search",
                                {required("embedding"), keyword("final_k", 5), keyword("recall_k", 20)}, "",
                                "builtins.list[dict]")
        .method<&sync_projections>("sync_projections")
        .property<&projection_kind>("projection_kind",
                                    "Short name of the projection family, or None before the\npipeline is built. One "
                                    "of \"pca\", \"kernel_pca\",\n\"laplacian_eigenmap\", \"umap_sphere\".")
        .method<&config>("config", "PipelineConfig of the built pipeline as a dict, or None.",
                         "typing.Optional[typing.Any]")
        .length<&loaded_records>()
        .repr<&bridge_text>()
        .build();

}  // namespace zelvorin::python
