#pragma once
// The pipeline configuration's dict form: read from any mapping or dataclass instance (every
// field optional), written as a new dict with keys in declaration order.

#include <expected>

#include "pipeline/setup/config.hpp"
#include "python/bind/ref.hpp"

namespace zelvorin::python {

// The configuration, or the reader's message as a Python str (callers prefix it, e.g.
// bind::raise_with_text(PyExc_ValueError, "invalid PipelineConfig dict: ", error.get())).
std::expected<pipeline::PipelineConfig, bind::Ref> config_from_dict(PyObject* object);

// A new dict; throws PythonError when the interpreter cannot create an object.
bind::Ref config_to_dict(const pipeline::PipelineConfig& config);

// The same two with a failure raised as ValueError "<prefix><the failure's text>".
pipeline::PipelineConfig config_from_dict_or_raise(PyObject* object, const char* prefix);
bind::Ref config_to_dict_or_raise(const pipeline::PipelineConfig& config, const char* prefix);

}  // namespace zelvorin::python
