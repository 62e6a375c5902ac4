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

Corpus read_corpus(Texts categories, PyObject* embeddings_arg) {
  Corpus corpus{std::move(categories.texts), embedding_args::extract_embedding_batch(embeddings_arg)};
  embedding_args::check_category_count(corpus.categories.size(), corpus.embeddings.size());
  return corpus;
}

// Axis values given as sets or frozensets read in iteration order, as lists: the mapping (of any
// kind) is copied into a dict whose set values are lists. What cannot be copied that way (no
// mapping, an unhashable key, a key met twice) goes to the reader as given, which reports it.
bind::Ref with_sets_as_lists(PyObject* object) {
  bind::record_dict::Entries entries;
  try {
    entries = bind::record_dict::entries_of(object);
  } catch (const bind::record_dict::ReadError&) {
    return bind::Ref::borrow(object);
  }
  bind::Ref copy = bind::Ref::steal(PyDict_New());
  if (!copy) bind::throw_python_error();
  for (const auto& [key, value] : entries) {
    bind::Ref item = PyAnySet_Check(value.get()) ? bind::Ref::steal(PySequence_List(value.get()))
                                                    : bind::Ref::borrow(value.get());
    if (!item) bind::throw_python_error();
    if (PyDict_SetItem(copy.get(), key.get(), item.get()) < 0) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) bind::throw_python_error();
      PyErr_Clear();
      return bind::Ref::borrow(object);
    }
  }
  if (PyDict_GET_SIZE(copy.get()) != static_cast<Py_ssize_t>(entries.size())) return bind::Ref::borrow(object);
  return copy;
}

SearchSpace read_space(PyObject* object) {
  if (object == nullptr || object == Py_None) return SearchSpace::defaults();
  bind::Ref input = with_sets_as_lists(object);
  return bind::record_from_dict_or_raise<SearchSpace>(input.get(), "invalid search_space dict: ");
}

tuner::SearchStrategy read_strategy(const std::string& name, std::uint64_t budget, std::uint64_t seed,
                                    std::uint64_t warmup, double gamma) {
  if (name == "grid") return tuner::GridSearch{};
  if (name == "random") return tuner::RandomSearch{std::nullopt, budget, seed};
  if (name == "bayesian") return tuner::BayesianSearch{std::nullopt, budget, warmup, gamma, seed};
  bind::raise_value_error(text::format("unknown strategy {}; expected one of: grid, random, bayesian", text::quoted(name)));
}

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
  const std::uint64_t dim = corpus.embeddings.empty() ? 0 : corpus.embeddings.front().size();
  pipeline::PipelineConfig base;
  if (base_config != nullptr && base_config != Py_None) {
    base = config_from_dict_or_raise(base_config, "invalid base_config dict: ");
  }
  std::unique_ptr<quality_metric::QualityMetric> metric = quality_metric::metric_by_name(metric_name);
  if (!metric) {
    bind::raise_value_error(text::format(
        "unknown metric {}; expected one of: territorial_health, bridge_coherence, bridge_diversity, "
        "cluster_silhouette, graph_modularity, default_composite, connectivity_composite",
        text::quoted(metric_name)));
  }
  const tuner::SearchStrategy strategy = read_strategy(strategy_name, budget, seed, warmup, gamma);
  const SearchSpace space = read_space(search_space);
  auto report = bind::without_gil([&] {
    return tuner::auto_tune(std::move(corpus.categories), std::move(corpus.embeddings), space, *metric, strategy,
                            base);
  });
  if (!report) bind::raise_value_error(report.error().message());
  bind::Ref dict = report_dict(*report);
  return {PyPipeline{std::move(report->best_pipeline), dim}, std::move(dict)};
}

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
    "Profile a labelled corpus: size, dimension, category balance and spectral shape, as a dict.");

const bind::FunctionDef auto_tune_function = bind::function<&auto_tune>(
    "auto_tune",
    {required("categories"), required("embeddings"), keyword("metric", "default_composite"),
     keyword("strategy", "random"), keyword("budget", 24), keyword("seed", 0), keyword("warmup", 4),
     keyword("gamma", 0.25), keyword("base_config", none), keyword("search_space", none)},
    "Run the auto-tuner over a default [`SearchSpace`] and return the\n"
    "best-scoring pipeline alongside a summary report.\n\n"
    "Search pipeline configurations for this corpus and return the best pipeline with a report dict\n"
    "(metric_name, best_score, best_config, trials_count, failures_count, mean_score).");

}  // namespace zelvorin::python
