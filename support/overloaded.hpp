#pragma once
// One visitor from several lambdas, for std::visit over a variant's alternatives.

namespace zelvorin {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace zelvorin
