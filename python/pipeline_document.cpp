/*
 * Parses the JSON text given to `Pipeline.from_json` into category labels and embedding rows.
 * After the text parses, the "categories" array is read first and the "embeddings" array second.
 * Each item is converted in order, and the first item of the wrong type raises a ValueError that
 * names its index. Only finiteness is checked beyond item types; counts and row widths are left to
 * the pipeline build.
 */
#include "python/pipeline_document.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "python/bind/error.hpp"
#include "python/embeddings.hpp"
#include "support/format.hpp"
#include "support/json/json_value.hpp"

namespace zelvorin::python {
namespace {

// The member `key` of the document when it is an array; otherwise "missing '<key>' array".
const json::Array& required_array(const json::Value& document, std::string_view key) {
  // A missing member gives null from `find`, and a member that is not an array gives null from
  // `as_array`, so both cases raise the same message.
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
    // For ["a", "b", 3] this raises "category at index 2 must be a string", and nothing after the
    // bad item is read.
    if (label == nullptr) bind::raise_value_error(text::format("category at index {} must be a string", i));
    categories.push_back(*label);
  }
  return categories;
}

std::vector<std::vector<double>> read_embeddings(const json::Array& values) {
  std::vector<std::vector<double>> embeddings;
  embeddings.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const json::Array* row = values[i].as_array();
    if (row == nullptr) bind::raise_value_error(text::format("embedding at index {} must be an array", i));
    // The row is built in place at the back of the outer vector, so its values are never copied
    // afterwards.
    std::vector<double>& embedding = embeddings.emplace_back();
    embedding.reserve(row->size());
    for (std::size_t j = 0; j < row->size(); ++j) {
      std::optional<double> value = (*row)[j].as_double();
      // For [[1.0, "x"]] this raises "embedding[0][1] must be a number".
      if (!value) bind::raise_value_error(text::format("embedding[{}][{}] must be a number", i, j));
      embedding.push_back(*value);
    }
  }
  // The constructor's rule: no NaN or infinity reaches the fit, whatever the document holds.
  embedding_args::check_finite_rows(embeddings);
  return embeddings;
}

}  // namespace

PipelineDocument read_pipeline_document(std::string_view json) {
  auto document = json::parse(json);
  // The parser's own error text becomes the ValueError message.
  if (!document) bind::raise_value_error(document.error().text());
  // Reading the labels into a local first means a document that is wrong in both arrays reports
  // its category error.
  std::vector<std::string> categories = read_categories(required_array(*document, "categories"));
  return {std::move(categories), read_embeddings(required_array(*document, "embeddings"))};
}

}  // namespace zelvorin::python
