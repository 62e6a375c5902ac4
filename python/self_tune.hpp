#pragma once
// run_self_tune: the corpus self-tune loop over concept dicts, with the synthetic embedder and
// the caller's seed, run with the interpreter lock released.

#include "python/bind/types.hpp"

namespace zelvorin::python {

extern const bind::FunctionDef run_self_tune_function;

}  // namespace zelvorin::python
