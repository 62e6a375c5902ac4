#pragma once
// The module's type stub (.pyi), written from the same tables that build the module: class by
// class and function by function, in registration order. Nothing calls this during import or
// calls; the build writes the stub beside the extension.

#include <span>
#include <string>

#include "python/bind/module.hpp"

namespace zelvorin::bind {

std::string module_stub(std::span<const ModuleEntry> entries);

}  // namespace zelvorin::bind
