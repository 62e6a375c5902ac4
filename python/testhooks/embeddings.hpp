#pragma once
// Test hooks for the embedding conversions, which the module's classes use only inside their
// constructors and queries.

#include "python/bind/table.hpp"

namespace zelvorin::testhooks {

// extract_embedding(value) -> list[float]; extract_embedding_batch(value) -> list[list[float]]
extern const bind::FunctionDef extract_embedding_function;
extern const bind::FunctionDef extract_embedding_batch_function;
// parse_radial(value) -> ("magnitude", 0.0) or ("fixed", radius)
extern const bind::FunctionDef parse_radial_function;
// check_query_dimension(expected, got)
extern const bind::FunctionDef check_query_dimension_function;

}  // namespace zelvorin::testhooks
