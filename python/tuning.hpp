#pragma once
// auto_tune and corpus_features: the tuner and the corpus profile as module functions.

#include "python/bind/types.hpp"

namespace zelvorin::python {

extern const bind::FunctionDef corpus_features_function;
extern const bind::FunctionDef auto_tune_function;

}  // namespace zelvorin::python
