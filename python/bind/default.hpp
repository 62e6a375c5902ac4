#pragma once
// A parameter's default as its declaration types it: None, a bool, a whole number, a float or a
// str (`optional("k", 5)`, `keyword("config", none)`). The constructors run at compile time, so a
// default that is none of these, a negative whole number or a float that is not finite does not
// compile. What an absent argument receives is converted from it once, when the member is
// declared (declare.hpp); the text signature and the stub write it as Python writes the literal.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "python/bind/ref.hpp"

namespace zelvorin::bind {

struct NoneDefault {};
inline constexpr NoneDefault none{};

class Default {
 public:
  consteval Default(NoneDefault) : kind_(Kind::None) {}
  // Exactly a bool: a pointer must not turn into one.
  template <std::same_as<bool> B>
  consteval Default(B value) : kind_(Kind::Bool), whole_(value ? 1 : 0) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  consteval Default(I value) : kind_(Kind::Int), whole_(static_cast<std::uint64_t>(value)) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) throw "a whole-number default is not negative";
    }
  }
  consteval Default(double value) : kind_(Kind::Float), float_(value) {
    constexpr double kMax = std::numeric_limits<double>::max();
    if (!(value >= -kMax && value <= kMax)) throw "a float default is finite";
  }
  consteval Default(const char* value) : kind_(Kind::Str), str_(value) {
    if (value == nullptr) throw "a str default is a text";
  }

  bool is_none() const { return kind_ == Kind::None; }
  // None, True and False, whose objects are the interpreter's own and outlive any call.
  bool is_singleton() const { return kind_ == Kind::None || kind_ == Kind::Bool; }

  // The object the default stands for: the singleton, or a new int, float or str.
  Ref object() const;

  // The literal as Python writes it: None, True, 5, 0.5 (the float's repr), and a str between
  // two `quote` characters (the text signature writes "x", the stub 'x').
  std::string literal(char quote) const;

 private:
  enum class Kind { None, Bool, Int, Float, Str };

  Kind kind_;
  std::uint64_t whole_ = 0;
  double float_ = 0.0;
  const char* str_ = nullptr;
};

}  // namespace zelvorin::bind
