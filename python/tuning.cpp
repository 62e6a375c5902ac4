/*
 * Exposes the tuner and the corpus profile as the module functions auto_tune and corpus_features.
 * Both first read the category texts and an embedding batch sized to them into a Corpus. auto_tune
 * then reads the base config, metric, strategy and search space, so every argument fault is raised
 * before any search starts. The search and the feature extraction run inside bind::without_gil.
 * Their results become Python objects only afterwards: the report becomes a dict, and the best
 * pipeline and that dict become a 2-tuple through Py<TuneResult>.
 */
#include "python/tuning.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/record_dict.hpp"
#include "python/config_dict.hpp"
#include "python/embeddings.hpp"
#include "python/pipeline.hpp"
#include "python/texts_arg.hpp"
#include "support/format.hpp"
#include "support/quoted.hpp"
#include "tuning/quality/corpus_features.hpp"
#include "tuning/search/auto_tune.hpp"

namespace zelvorin::python {
namespace {

// What auto_tune returns: the best pipeline and the report dict, as a 2-tuple.
struct TuneResult {
  PyPipeline pipeline;
  bind::Ref report;
};

}  // namespace
}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::TuneResult> {
  // Wraps the pipeline first and then makes the tuple. PyTuple_SET_ITEM steals a reference, so
  // each Ref is released into its slot. If PyTuple_New fails, both Refs still own their objects
  // and drop them as the throw unwinds.
  static Ref to(python::TuneResult v) {
    Ref pipeline = make_object(std::move(v.pipeline));
    Ref tuple = Ref::steal(PyTuple_New(2));
    if (!tuple) throw_python_error();
    PyTuple_SET_ITEM(tuple.get(), 0, pipeline.release());
    PyTuple_SET_ITEM(tuple.get(), 1, v.report.release());
    return tuple;
  }
  static std::string annotation() { return "tuple[" + Py<python::PyPipeline>::annotation() + ", typing.Any]"; }
};
}  // namespace zelvorin::bind

namespace zelvorin::python {
namespace {

using tuner::SearchSpace;

struct Corpus {
  std::vector<std::string> categories;
  std::vector<std::vector<double>> embeddings;
};

// The batch is read against the number of category texts, and the texts are then moved out rather
// than copied.
Corpus read_corpus(Texts categories, PyObject* embeddings_arg) {
  std::vector<std::vector<double>> embeddings =
      embedding_args::extract_labelled_batch(embeddings_arg, categories.texts.size());
  return {std::move(categories.texts), std::move(embeddings)};
}

// Axis values given as sets or frozensets read in iteration order, as lists. The mapping's
// entries are taken as they stand, in its order and a repeated key included, so the reader meets
// a repeat where the mapping has it, before any value that follows.
SearchSpace read_space(PyObject* object) {
  // A missing or None search_space gives the default space, not an empty one.
  if (object == nullptr || object == Py_None) return SearchSpace::defaults();
  return bind::read_or_raise("invalid search_space dict: ", [&] {
    bind::record_dict::Entries entries = bind::record_dict::entries_of(object);
    for (auto& [key, value] : entries) {
      // Only the value is replaced. The key and its place among the entries stay, so a set axis
      // keeps its position in the reading order.
      if (PyAnySet_Check(value.get())) value = bind::Ref::steal(PySequence_List(value.get()));
    }
    return bind::record_dict::read_entries<SearchSpace>(entries);
  });
}

// Each strategy takes only the parameters it uses: grid takes none of them, random takes budget
// and seed, and bayesian also takes warmup and gamma. With the defaults, strategy "random" gives
// RandomSearch{nullopt, 24, 0}. Any other name, a different letter case included, raises
// ValueError.
tuner::SearchStrategy read_strategy(const std::string& name, std::uint64_t budget, std::uint64_t seed,
                                    std::uint64_t warmup, double gamma) {
  if (name == "grid") return tuner::GridSearch{};
  if (name == "random") return tuner::RandomSearch{std::nullopt, budget, seed};
  if (name == "bayesian") return tuner::BayesianSearch{std::nullopt, budget, warmup, gamma, seed};
  bind::raise_value_error(text::format("unknown strategy {}; expected one of: grid, random, bayesian", text::quoted(name)));
}

// The config is serialized before the dict is made, so a serialization fault raises before any key
// is set. put raises on a null value, which is how a failed conversion shows, and on a failed
// insert. Each value Ref drops its own reference when put returns.
bind::Ref report_dict(const tuner::TuneReport& report) {
  bind::Ref config = config_to_dict_or_raise(report.best_config, "failed to serialize best_config: ");
  bind::Ref dict = bind::Ref::steal(PyDict_New());
  if (!dict) bind::throw_python_error();
  const auto put = [&](const char* key, bind::Ref value) {
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) bind::throw_python_error();
  };
  put("metric_name", bind::Py<std::string>::to(report.metric_name));
  put("best_score", bind::Py<double>::to(report.best_score));
  put("best_config", std::move(config));
  put("trials_count", bind::Py<std::uint64_t>::to(report.trials.size()));
  put("failures_count", bind::Py<std::uint64_t>::to(report.failures.size()));
  put("mean_score", bind::Py<double>::to(report.mean_score()));
  return dict;
}

TuneResult auto_tune(Texts categories, PyObject* embeddings, std::string metric_name,
                                           std::string strategy_name, std::uint64_t budget, std::uint64_t seed,
                                           std::uint64_t warmup, double gamma, PyObject* base_config,
                                           PyObject* search_space) {
  Corpus corpus = read_corpus(std::move(categories), embeddings);
  // Taken from the first row before the corpus is moved into the tuner; an empty batch gives 0.
  // The returned PyPipeline is made with this dimension.
  const std::uint64_t dim = corpus.embeddings.empty() ? 0 : corpus.embeddings.front().size();
  pipeline::PipelineConfig base;
  if (base_config != nullptr && base_config != Py_None) {
    base = config_from_dict_or_raise(base_config, "invalid base_config dict: ");
  }
  // metric_by_name yields null for a name it does not know, and that becomes a ValueError listing
  // the accepted names.
  std::unique_ptr<quality_metric::QualityMetric> metric = quality_metric::metric_by_name(metric_name);
  if (!metric) {
    bind::raise_value_error(text::format(
        "unknown metric {}; expected one of: territorial_health, bridge_coherence, bridge_diversity, "
        "cluster_silhouette, graph_modularity, default_composite, connectivity_composite",
        text::quoted(metric_name)));
  }
  const tuner::SearchStrategy strategy = read_strategy(strategy_name, budget, seed, warmup, gamma);
  const SearchSpace space = read_space(search_space);
  // The lambda captures by reference and moves the corpus in, so corpus is empty after this call.
  // The metric, strategy, space and base config were all read beforehand, while the lock was held.
  auto report = bind::without_gil([&] {
    return tuner::auto_tune(std::move(corpus.categories), std::move(corpus.embeddings), space, *metric, strategy,
                            base);
  });
  // A failed search is reported as ValueError carrying the tuner's message.
  if (!report) bind::raise_value_error(report.error().message());
  bind::Ref dict = report_dict(*report);
  return {PyPipeline{std::move(report->best_pipeline), dim}, std::move(dict)};
}

// Profiles the corpus without moving it, with the extraction run with the lock released. An
// extraction error becomes ValueError, and the feature record is returned as a dict.
bind::Ref corpus_features(Texts categories, PyObject* embeddings) {
  Corpus corpus = read_corpus(std::move(categories), embeddings);
  auto features = bind::without_gil([&] { return zelvorin::corpus_features::CorpusFeatures::extract(corpus.categories, corpus.embeddings); });
  if (!features) bind::raise_value_error(features.error());
  return bind::record_to_dict_or_raise(*features, "failed to serialize CorpusFeatures: ");
}

}  // namespace

using bind::keyword;
using bind::none;
using bind::required;

const bind::FunctionDef corpus_features_function = bind::function<&corpus_features>(
    "corpus_features", {required("categories"), required("embeddings")},
    "Extract a corpus feature profile.\n\n"
    "Profile a labelled corpus as a dict of 11 numbers: its size (n_items, n_categories, dim),\n"
    "how its labels are spread (mean_members_per_category, category_size_entropy), how sparse\n"
    "and noisy its embeddings are (mean_sparsity, axis_utilization_entropy, noise_estimate) and\n"
    "how well the labels separate by cosine similarity (mean_intra_category_similarity,\n"
    "mean_inter_category_similarity, category_separation_ratio).");

// Defaults: metric default_composite, strategy random, budget 24, seed 0, warmup 4, gamma 0.25.
// base_config and search_space default to None, which the base_config branch and read_space treat
// as their defaults.
const bind::FunctionDef auto_tune_function = bind::function<&auto_tune>(
    "auto_tune",
    {required("categories"), required("embeddings"), keyword("metric", "default_composite"),
     keyword("strategy", "random"), keyword("budget", 24), keyword("seed", 0), keyword("warmup", 4),
     keyword("gamma", 0.25), keyword("base_config", none), keyword("search_space", none)},
    "Run the auto-tuner over a default [`SearchSpace`] and return the\n"
    "best-scoring pipeline alongside a summary report.\n\n"
    "Search pipeline configurations for this corpus and return the best pipeline with a report dict\n"
    "(metric_name, best_score, best_config, trials_count, failures_count, mean_score). A\n"
    "search_space mapping, when given, takes the place of the default space.");

}  // namespace zelvorin::python
