#pragma once
// Test support: how much memory code holds and how often it allocates. The counts come from
// replacements of the global allocation functions in alloc_probe.cpp, so only test binaries
// that measure memory link it (CMake target zelvorin_alloc_probe), never a library.

#include <cstddef>
#include <functional>

namespace zelvorin::testing {

// The most bytes held at once while `run` works, above what was held when it started.
std::size_t peak_bytes_while(const std::function<void()>& run);

// How many allocations `run` makes.
std::size_t allocations_while(const std::function<void()>& run);

}  // namespace zelvorin::testing
