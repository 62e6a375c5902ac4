/*
 * Hands a Pipeline's items back to Python and builds a new Pipeline from a JSON document. CSV and
 * JSON text and the category list come straight from the library. `exported_points` turns each
 * exported point into a dict of ten keys. `from_json` reads the labels, then the rows, then the
 * width of the first row before calling `Pipeline::create`. That width is stored with the pipeline
 * as its query dimension.
 */
#include "python/pipeline_exports.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "pipeline/export.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/error.hpp"
#include "python/embeddings.hpp"
#include "support/format.hpp"
#include "support/json_value.hpp"

namespace zelvorin::python::pipeline_exports {
namespace {

// `PyDict_SetItem` adds its own references to the key and the value. Both Refs still drop theirs
// when they go out of scope, and a failed insert is turned into a C++ throw of the pending Python
// error.
void set_item(PyObject* dict, std::string_view key, const bind::Ref& value) {
  bind::Ref name = bind::to_py(key);
  if (PyDict_SetItem(dict, name.get(), value.get()) < 0) bind::throw_python_error();
}

bind::Ref point_dict(const pipeline::ExportedPoint& e) {
  // `steal` takes ownership of the new reference; the null check comes after it so a failed
  // allocation is raised, not used.
  bind::Ref dict = bind::Ref::steal(PyDict_New());
  if (!dict) bind::throw_python_error();
  set_item(dict.get(), "id", bind::to_py(std::string_view(e.id)));
  set_item(dict.get(), "category", bind::to_py(std::string_view(e.category)));
  // The fixed order here sets the dict's insertion order after "id" and "category": r, theta, phi,
  // x, y, z, certainty, intensity.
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

// The member `key` of the document when it is an array; otherwise "missing '<key>' array".
const json::Array& required_array(const json::Value& document, std::string_view key) {
  // Like `read_pipeline_document`, the raised ValueError names the key for both an absent member
  // and a non-array one.
  const json::Value* member = document.find(key);
  const json::Array* array = member != nullptr ? member->as_array() : nullptr;
  if (array == nullptr) bind::raise_value_error(text::format("missing '{}' array", key));
  return *array;
}

std::vector<std::string> read_categories(const json::Array& values) {
  std::vector<std::string> categories;
  categories.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string* label = values[i].as_string();
    if (label == nullptr) bind::raise_value_error(text::format("category at index {} must be a string", i));
    categories.push_back(*label);
  }
  return categories;
}

// Every row must be an array of numbers; rows of different lengths pass this reader.
std::vector<std::vector<double>> read_embeddings(const json::Array& values) {
  std::vector<std::vector<double>> embeddings;
  embeddings.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const json::Array* row = values[i].as_array();
    if (row == nullptr) bind::raise_value_error(text::format("embedding at index {} must be an array", i));
    std::vector<double>& embedding = embeddings.emplace_back();
    embedding.reserve(row->size());
    for (std::size_t j = 0; j < row->size(); ++j) {
      std::optional<double> value = (*row)[j].as_double();
      if (!value) bind::raise_value_error(text::format("embedding[{}][{}] must be a number", i, j));
      embedding.push_back(*value);
    }
  }
  // The constructor's rule: no NaN or infinity reaches the fit, whatever the document holds.
  embedding_args::check_finite_rows(embeddings);
  return embeddings;
}

}  // namespace

std::string to_csv(const PyPipeline& p) { return pipeline::to_csv(p.inner); }

std::string to_json(const PyPipeline& p) { return pipeline::to_json(p.inner); }

bind::Ref exported_points(const PyPipeline& p) {
  std::vector<pipeline::ExportedPoint> points = pipeline::exported_points(p.inner);
  // The list is created at its final length so each slot can be filled exactly once below.
  bind::Ref list = bind::Ref::steal(PyList_New(static_cast<Py_ssize_t>(points.size())));
  for (std::size_t i = 0; i < points.size(); ++i) {
    // `PyList_SET_ITEM` takes over the reference without adding one, so `release` gives the dict's
    // only reference to the list.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), point_dict(points[i]).release());
  }
  return list;
}

std::vector<std::string> unique_categories(const PyPipeline& p) { return p.inner.unique_categories(); }

bind::Ref from_json(std::string json) {
  auto document = json::parse(json);
  if (!document) bind::raise_value_error(document.error().text());
  std::vector<std::string> categories = read_categories(required_array(*document, "categories"));
  std::vector<std::vector<double>> embeddings = read_embeddings(required_array(*document, "embeddings"));
  // An empty embeddings array gives 0, and rows of 384 numbers give 384. Later queries are checked
  // against this value.
  std::uint64_t dim = embeddings.empty() ? 0 : embeddings.front().size();
  // Every inconsistency (lengths, too few items, ragged rows) is the build's to report.
  auto built = pipeline::Pipeline::create(std::move(categories), std::move(embeddings));
  // A failed build is raised as the Python exception mapped to PipelineError.
  if (!built) bind::ErrorOf<pipeline::PipelineError>::raise(built.error());
  // The built pipeline is moved into a new Python object along with its dimension.
  return bind::make_object(PyPipeline{std::move(*built), dim});
}

}  // namespace zelvorin::python::pipeline_exports
