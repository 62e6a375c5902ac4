#pragma once
// The document `Pipeline.from_json` builds a pipeline from:
// {"categories": [str...], "embeddings": [[number...]...]}; other members are ignored.

#include <string>
#include <string_view>
#include <vector>

namespace zelvorin::python {

struct PipelineDocument {
  std::vector<std::string> categories;
  std::vector<std::vector<double>> embeddings;
};

// The document's labels and rows. A text that is no JSON, a missing array, an item of the wrong
// type and a NaN or infinity raise ValueError; the lengths are the build's to check.
PipelineDocument read_pipeline_document(std::string_view json);

}  // namespace zelvorin::python
