/*
 * Each function forwards to the generic record dict conversions in bind, instantiated for
 * PipelineConfig, so the configuration's dict form follows that generic code field by field.
 */
#include "python/config_dict.hpp"

#include "python/bind/record_dict.hpp"

namespace zelvorin::python {

std::expected<pipeline::PipelineConfig, bind::Ref> config_from_dict(PyObject* object) {
  return bind::record_from_dict<pipeline::PipelineConfig>(object);
}

bind::Ref config_to_dict(const pipeline::PipelineConfig& config) { return bind::record_to_dict(config); }

// The prefix is passed through untouched; unlike config_from_dict, no error value is returned to
// the caller.
pipeline::PipelineConfig config_from_dict_or_raise(PyObject* object, const char* prefix) {
  return bind::record_from_dict_or_raise<pipeline::PipelineConfig>(object, prefix);
}

bind::Ref config_to_dict_or_raise(const pipeline::PipelineConfig& config, const char* prefix) {
  return bind::record_to_dict_or_raise(config, prefix);
}

}  // namespace zelvorin::python
