#pragma once
// visualize and visualize_pipeline: the sphere page of embeddings or of a built pipeline.

#include "python/bind/types.hpp"

namespace zelvorin::python {

extern const bind::FunctionDef visualize_function;
extern const bind::FunctionDef visualize_pipeline_function;

}  // namespace zelvorin::python
