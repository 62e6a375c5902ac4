#pragma once
// The questions asked of an error type that keeps its cause in a `Detail` variant.

#include <variant>

namespace zelvorin {

// Base of an error type `Error` that has `const Detail& detail() const`: which alternative it
// holds, and that alternative's value (the caller has checked it is the one held).
template <class Error>
class VariantQueries {
 public:
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(self().detail());
  }
  template <class V>
  const V& as() const {
    return std::get<V>(self().detail());
  }

  bool operator==(const VariantQueries&) const = default;

 private:
  const Error& self() const { return static_cast<const Error&>(*this); }
};

}  // namespace zelvorin
