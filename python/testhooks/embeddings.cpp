/*
 * Exposes the embedding argument conversions as module functions so tests can call them directly.
 * Each wrapper hands its Python argument unchanged to python::embedding_args, and bind::function
 * converts the C++ result back to Python.
 */
#include "python/testhooks/embeddings.hpp"

#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/embeddings.hpp"

namespace zelvorin::testhooks {
namespace {

std::vector<double> extract_embedding(PyObject* value) {
  return python::embedding_args::extract_embedding(value);
}

std::vector<std::vector<double>> extract_embedding_batch(PyObject* value) {
  return python::embedding_args::extract_embedding_batch(value);
}

std::pair<std::string, double> parse_radial(PyObject* value) {
  embed::RadialStrategy radial = python::embedding_args::parse_radial(value);
  // The strategy is flattened to a tag and its value: a fixed strategy gives ("fixed", value), and
  // any other gives ("magnitude", value).
  return {radial.is_fixed() ? "fixed" : "magnitude", radial.value};
}

// Returns nothing, so a test sees only whether the wrapped check raised.
void check_query_dimension(std::uint64_t expected, std::uint64_t got) {
  python::embedding_args::check_query_dimension(expected, got);
}

}  // namespace

const bind::FunctionDef extract_embedding_function =
    bind::function<&extract_embedding>("extract_embedding", {bind::required("value")});
const bind::FunctionDef extract_embedding_batch_function =
    bind::function<&extract_embedding_batch>("extract_embedding_batch", {bind::required("value")});
const bind::FunctionDef parse_radial_function = bind::function<&parse_radial>("parse_radial", {bind::required("value")});
const bind::FunctionDef check_query_dimension_function = bind::function<&check_query_dimension>(
    "check_query_dimension", {bind::required("expected"), bind::required("got")});

}  // namespace zelvorin::testhooks
