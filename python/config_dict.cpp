#include "python/config_dict.hpp"

#include "python/bind/record_dict.hpp"

namespace zelvorin::python {

std::expected<embed::PipelineConfig, std::string> config_from_dict(PyObject* object) {
  return bind::record_from_dict<embed::PipelineConfig>(object);
}

bind::Ref config_to_dict(const embed::PipelineConfig& config) { return bind::record_to_dict(config); }

}  // namespace zelvorin::python
