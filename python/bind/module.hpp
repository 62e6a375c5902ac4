#pragma once
// Filling a module: classes and functions are added in a fixed order, each name appended to
// the module's __all__.

#include <span>

#include "python/bind/table.hpp"

namespace zelvorin::bind {

struct ModuleEntry {
  const ClassDef* cls = nullptr;
  const FunctionDef* function = nullptr;
};

inline constexpr ModuleEntry entry(const ClassDef& def) { return {&def, nullptr}; }
inline constexpr ModuleEntry entry(const FunctionDef& def) { return {nullptr, &def}; }

// The module's execution slot body: adds every entry in order and stops at the first
// failure, whose exception is left set. Returns 0 or -1.
int exec_module(PyObject* module, std::span<const ModuleEntry> entries) noexcept;

}  // namespace zelvorin::bind
