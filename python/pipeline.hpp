#pragma once
// The Python Pipeline class: one built library pipeline, immutable once made.

#include <cstdint>

#include "pipeline/pipeline.hpp"
#include "python/bind/types.hpp"
#include "python/hit_names.hpp"

namespace zelvorin::python {

// The native value of a Pipeline object. `dim` is the length of the build's first embedding
// (0 without one); every query embedding must have it.
struct PyPipeline {
  pipeline::Pipeline inner;
  std::uint64_t dim = 0;
  // The strs of the hits' ids and labels, filled by queries: they borrow the pipeline shared,
  // and the table guards itself.
  mutable HitNames names{};
};

extern const bind::ClassDef pipeline_class;

}  // namespace zelvorin::python

namespace zelvorin::bind {

// Queries only read the value, but they run with the interpreter lock released, so the objects
// carry a borrow flag that every member takes shared.
template <>
struct Bound<python::PyPipeline> : BoundClass<BorrowedObject<python::PyPipeline>, python::pipeline_class> {};

template <>
struct ErrorOf<pipeline::PipelineError> {
  [[noreturn]] static void raise(const pipeline::PipelineError& e) { raise_value_error(e.message()); }
};

}  // namespace zelvorin::bind
