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

// While one lives, requests for more than `bytes` fail with std::bad_alloc, as a system refuses
// a request larger than it could ever hold.
class RefuseAbove {
 public:
  explicit RefuseAbove(std::size_t bytes);
  ~RefuseAbove();
  RefuseAbove(const RefuseAbove&) = delete;
  RefuseAbove& operator=(const RefuseAbove&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace zelvorin::testing
