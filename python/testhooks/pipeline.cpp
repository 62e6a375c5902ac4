#include "python/testhooks/pipeline.hpp"

#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "pipeline/queries/dispatch.hpp"
#include "pipeline/pipeline.hpp"
#include "python/embeddings.hpp"

namespace zelvorin::testhooks {
namespace {

// A Pipeline object of the module is not one of this companion's classes, so the hook builds
// its own pipeline from the same inputs; the build is deterministic.
std::vector<std::pair<std::string, std::vector<double>>> pipeline_points(PyObject* labels,
                                                                         PyObject* embeddings) {
  auto built = pipeline::Pipeline::create(python::embedding_args::extract_texts(labels),
                                          python::embedding_args::extract_embedding_batch(embeddings));
  if (!built) bind::raise_value_error(built.error().message());
  const auto& ids = built->ids();
  const auto& points = built->points();
  std::vector<std::pair<std::string, std::vector<double>>> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out.emplace_back(ids[i], std::vector<double>(points[i].begin(), points[i].end()));
  }
  return out;
}

// The C++ answer to similar_above as the dispatcher gives it (owned items), each hit as
// (id, category, distance, certainty, intensity), for the pipeline built with default settings.
bind::Ref similar_answer(PyObject* labels, PyObject* embeddings, PyObject* query, double min_cosine) {
  auto built = pipeline::Pipeline::create(python::embedding_args::extract_texts(labels),
                                          python::embedding_args::extract_embedding_batch(embeddings));
  if (!built) bind::raise_value_error(built.error().message());
  const std::vector<double> embedding = python::embedding_args::extract_embedding(query);
  auto answer = pipeline::run_query(*built, pipeline::ask::SimilarAbove{min_cosine}, embedding);
  if (!answer) bind::raise_value_error(answer.error().message());
  bind::Ref out = bind::Ref::steal(PyList_New(0));
  for (const pipeline::NearestItem& item : answer->items) {
    bind::Ref hit = bind::Ref::steal(Py_BuildValue("(s#s#ddd)", item.id.data(), static_cast<Py_ssize_t>(item.id.size()),
                                                   item.category.data(), static_cast<Py_ssize_t>(item.category.size()),
                                                   item.distance, item.certainty, item.intensity));
    if (PyList_Append(out.get(), hit.get()) < 0) bind::throw_python_error();
  }
  return out;
}

}  // namespace

const bind::FunctionDef similar_answer_function = bind::function<&similar_answer>(
    "similar_answer",
    {bind::required("labels"), bind::required("embeddings"), bind::required("query"), bind::required("min_cosine")});

const bind::FunctionDef pipeline_points_function =
    bind::function<&pipeline_points>("pipeline_points", {bind::required("labels"), bind::required("embeddings")});

}  // namespace zelvorin::testhooks
