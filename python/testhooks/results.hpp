#pragma once
// Test hooks that make result objects, which Python code cannot construct.

#include "python/bind/table.hpp"

namespace zelvorin::testhooks {

// make_result(kind, fields): a new object of the result class named `kind` holding the record
// read from the dict `fields` (its record's dict form).
extern const bind::FunctionDef make_result_function;
// embedded_results(): a dict from class name to an object made by the class's conversion from a
// fixed library record.
extern const bind::FunctionDef embedded_results_function;

}  // namespace zelvorin::testhooks
