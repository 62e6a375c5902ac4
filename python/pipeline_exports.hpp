#pragma once
// A Pipeline's items handed back as CSV, JSON, dicts and category names, and the static
// `from_json` that builds a pipeline from a document of labels and embeddings. All of them
// keep the interpreter lock: the exports only copy, and `from_json` builds while holding it.

#include <string>
#include <vector>

#include "python/bind/ref.hpp"
#include "python/json_text.hpp"
#include "python/pipeline.hpp"

namespace zelvorin::python::pipeline_exports {

std::string to_csv(const PyPipeline& p);
std::string to_json(const PyPipeline& p);
// A list of dicts with the keys id, category, r, theta, phi, x, y, z, certainty, intensity.
bind::Ref exported_points(const PyPipeline& p);
std::vector<std::string> unique_categories(const PyPipeline& p);

// A new Pipeline from {"categories": [str...], "embeddings": [[number...]...]}, built with the
// default configuration; other members of the document are ignored.
bind::Ref from_json(JsonText json);

}  // namespace zelvorin::python::pipeline_exports
