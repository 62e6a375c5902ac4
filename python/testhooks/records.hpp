#pragma once
// Test hooks for the dict forms of records.

#include "python/bind/table.hpp"

namespace zelvorin::testhooks {

extern const bind::FunctionDef config_roundtrip_function;
extern const bind::FunctionDef default_config_function;
extern const bind::FunctionDef sample_roundtrip_function;

}  // namespace zelvorin::testhooks
