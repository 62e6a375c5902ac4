#pragma once
// The module's names in registration order; __all__ lists them in this order.

#include <span>

#include "python/bind/module.hpp"

namespace zelvorin::python {

std::span<const bind::ModuleEntry> module_registrations();

}  // namespace zelvorin::python
