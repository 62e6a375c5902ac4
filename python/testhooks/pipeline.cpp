#include "python/testhooks/pipeline.hpp"

#include <string>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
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

}  // namespace

const bind::FunctionDef pipeline_points_function =
    bind::function<&pipeline_points>("pipeline_points", {bind::required("labels"), bind::required("embeddings")});

}  // namespace zelvorin::testhooks
