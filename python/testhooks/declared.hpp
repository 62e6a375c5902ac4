#pragma once
// Test hooks for the member declarations: a mutable class declared through ClassBuilder, a
// function with defaults of every literal kind, and the module's generated stub.

#include "python/bind/table.hpp"

namespace zelvorin::testhooks {

extern const bind::ClassDef counter_class;
extern const bind::FunctionDef defaults_function;
extern const bind::FunctionDef poke_function;
extern const bind::FunctionDef module_stub_function;
extern const bind::FunctionDef defaults_stub_function;

}  // namespace zelvorin::testhooks
