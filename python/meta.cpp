/*
 * Exposes the two meta-models and the default training-record store to Python. Arguments arrive as
 * Python objects, are read into native records or features, and go to the meta_model library;
 * results come back as dicts, lists of dicts or a str. Any reading or library failure is raised as
 * a ValueError whose message starts with a fixed prefix. One set of templates (fit, predict, name,
 * model_text) serves both model classes, which the two ClassDefs register. Within this file, only
 * the append releases the interpreter lock, and only after its record is fully copied.
 */
#include "python/meta.hpp"

#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/bind/error.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/record_dict.hpp"
#include "python/config_dict.hpp"
#include "support/format.hpp"

namespace zelvorin::python {

namespace {

using corpus_features::CorpusFeatures;
using meta_model::DistanceWeightedMetaModel;
using meta_model::MetaTrainingRecord;
using meta_model::NearestNeighborMetaModel;

// Record dicts from a sequence or a set, each read in turn; the first failure is a ValueError.
std::vector<MetaTrainingRecord> records_from_py(PyObject* object) {
  return bind::read_or_raise("invalid training records: ", [&] {
    // A set has no order or indexing, so it is first copied into a new list that this Ref owns.
    // Any other object is borrowed as it is, and the reader then accepts or refuses it.
    bind::Ref items = PyAnySet_Check(object) ? bind::record_dict::interpreter_conversion(
                                                   [&] { return bind::Ref::steal(PySequence_List(object)); })
                                             : bind::Ref::borrow(object);
    return bind::record_dict::read_value<std::vector<MetaTrainingRecord>>(items.get());
  });
}

CorpusFeatures features_from_py(PyObject* object) {
  // The features are read in full before the model is asked, so a malformed dict never reaches
  // predict.
  return bind::record_from_dict_or_raise<CorpusFeatures>(object, "invalid CorpusFeatures dict: ");
}

// ---- the two models: one body per operation, for either type -----------------------------

template <class Model>
Model make_model() {
  // Default-constructed, so NearestNeighborMetaModel() takes no arguments; the weighted model has
  // its own maker to pass epsilon through.
  return Model{};
}

DistanceWeightedMetaModel make_weighted(double epsilon) { return DistanceWeightedMetaModel(epsilon); }

// The borrow is held while the records are read, so Python code run by that reading cannot
// touch the model.
template <class Model>
void fit(Model& model, PyObject* records) {
  // All records are converted before model.fit is called. A bad record raises first and leaves the
  // model's earlier state as it was.
  model.fit(records_from_py(records));
}

template <class Model>
bind::Ref predict(const Model& model, PyObject* features) {
  const CorpusFeatures query = features_from_py(features);
  auto config = model.predict(query);
  // predict reports a failure as an error value rather than throwing; that value becomes the
  // ValueError's message.
  if (!config) bind::raise_value_error(config.error());
  return config_to_dict_or_raise(*config, "failed to serialize config: ");
}

template <class Model>
std::string name(const Model& model) {
  return std::string(model.name());
}

template <class Model>
std::string model_text(const Model& model) {
  // The type name is chosen at compile time, and any Model other than NearestNeighborMetaModel is
  // named DistanceWeightedMetaModel. For example, a nearest-neighbor model fitted on 3 records
  // shows as NearestNeighborMetaModel(records=3).
  const std::string_view type = std::is_same_v<Model, NearestNeighborMetaModel> ? "NearestNeighborMetaModel"
                                                                                 : "DistanceWeightedMetaModel";
  return text::format("{}(records={})", type, model.state().records.size());
}

// ---- the store ------------------------------------------------------------------------------

bind::Ref load_default_store() {
  auto records = meta_model::load_default_store();
  // A failed load becomes a ValueError that carries the library's message. On success the records
  // are written back as a list of record dicts.
  if (!records) bind::raise_value_error("failed to load default store: " + records.error().message);
  return bind::written_or_raise("failed to serialize records: ",
                                [&] { return bind::record_dict::write_value(*records); });
}

bind::Ref append_to_default_store(PyObject* record) {
  // The dict is read while the interpreter lock is still held, because reading Python objects
  // needs it.
  const auto read = bind::record_from_dict_or_raise<MetaTrainingRecord>(record, "invalid record dict: ");
  // The append may wait seconds for another process's lock on the store; other threads run
  // meanwhile. The record is a copy of the dict's values.
  auto path = bind::without_gil([&] { return meta_model::append_to_default_store(read); });
  if (!path) bind::raise_value_error("failed to append record: " + path.error().message);
  return bind::to_py_lossy(path->string());
}

}  // namespace

using bind::keyword;
using bind::required;

const bind::ClassDef nearest_neighbor_meta_model_class =
    bind::ClassBuilder<NearestNeighborMetaModel>(
        "NearestNeighborMetaModel",
        "Nearest-neighbor meta-model: picks the training record whose corpus\n"
        "feature vector is closest to the query (z-score normalized Euclidean).")
        .constructor<&make_model<NearestNeighborMetaModel>>()
        .method<&fit<NearestNeighborMetaModel>>("fit", {required("records")},
                                                "Fit on a list of training records (dicts with `corpus_id`,\n"
                                                "`features`, `best_config`, `best_score`, `metric_name`,\n"
                                                "`strategy`, `timestamp`).")
        .method<&predict<NearestNeighborMetaModel>>("predict", {required("features")},
                                                    "Predict the PipelineConfig for a new corpus profile. Returns a\n"
                                                    "dict ready to pass to `Pipeline(categories, embeddings, config=...)`.")
        .property<&name<NearestNeighborMetaModel>>("name")
        .repr<&model_text<NearestNeighborMetaModel>>()
        .build();

// The weighted model's epsilon is a keyword argument defaulting to 0.1. Its fit and predict share
// their bodies with the nearest-neighbor class.
const bind::ClassDef distance_weighted_meta_model_class =
    bind::ClassBuilder<DistanceWeightedMetaModel>(
        "DistanceWeightedMetaModel",
        "Distance-weighted meta-model: picks the training record that\n"
        "maximizes `best_score \xc3\x97 1/(distance + epsilon)`, balancing similarity\n"
        "and observed quality.")
        .constructor<&make_weighted>({keyword("epsilon", 0.1)})
        .method<&fit<DistanceWeightedMetaModel>>("fit", {required("records")})
        .method<&predict<DistanceWeightedMetaModel>>("predict", {required("features")})
        .property<&name<DistanceWeightedMetaModel>>("name")
        .repr<&model_text<DistanceWeightedMetaModel>>()
        .build();

const bind::FunctionDef load_default_store_function = bind::function<&load_default_store>(
    "load_default_store",
    "Load all training records from the default store at\n"
    "`~/.zelvorin/meta_records.json`. Returns an empty list if the\n"
    "store does not exist yet.");

// The last argument annotates the return as builtins.str, matching the path string the function
// returns.
const bind::FunctionDef append_to_default_store_function = bind::function<&append_to_default_store>(
    "append_to_default_store", {required("record")},
    "Append one training record to the default store. Returns the absolute\n"
    "path of the store file.",
    "builtins.str");

}  // namespace zelvorin::python
