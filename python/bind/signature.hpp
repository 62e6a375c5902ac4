#pragma once
// Parameter lists, written once per member. The argument matcher's view (ArgSpec), the text
// signature the interpreter shows ("nearest($self, query, k=5)") and the stub's parameter text
// ("(query: typing.Any, k: builtins.int = 5)") are all made from the same list.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python/bind/args.hpp"
#include "python/bind/default.hpp"

namespace zelvorin::bind {

// One parameter as its member declares it.
struct Arg {
  const char* name;
  std::optional<Default> default_value = std::nullopt;  // absent: required
  bool keyword_only = false;                             // after the "*" of the text signature
  const char* annotation = nullptr;  // the stub's annotation where the C++ type does not say it
  bool elided = false;               // the text signature shows the default as "..."
};

constexpr Arg required(const char* name, const char* annotation = nullptr) {
  return {name, std::nullopt, false, annotation};
}
constexpr Arg optional(const char* name, Default value, const char* annotation = nullptr) {
  return {name, value, false, annotation};
}
// A default the text signature shows as "..." (a value too long to be worth reading there); the
// stub writes the value.
constexpr Arg elided(const char* name, Default value, const char* annotation = nullptr) {
  return {name, value, false, annotation, true};
}
// Keyword-only, required or with a default.
constexpr Arg keyword(const char* name) { return {name, std::nullopt, true}; }
constexpr Arg keyword(const char* name, Default value, const char* annotation = nullptr) {
  return {name, value, true, annotation};
}

// What stands before the parameters: nothing (functions, static methods), the instance
// ("$self") or the class ("$cls").
enum class Receiver { None, Self, Class };

// A member's parameters, kept for the life of the process: the matcher's spec points into it.
class Signature {
 public:
  // `owner` is the class name (nullptr for module functions); `member` the Python name
  // ("__new__" for constructors).
  // `result` is the stub's result annotation where the C++ type does not say it (or nullptr).
  static const Signature& keep(const char* owner, const char* member, std::span<const Arg> args, Receiver receiver,
                               const char* result = nullptr);

  const ArgSpec& spec() const { return spec_; }
  std::size_t size() const { return args_.size(); }
  const Arg& arg(std::size_t i) const { return args_[i]; }
  const char* member() const { return spec_.member; }
  const char* result_annotation() const { return result_; }

  // "(a, b=5, *, c=None)", with "$self, " or "$cls, " first for methods.
  std::string text_parameters() const;
  // "(a: builtins.float, b: builtins.int = 5, *, c: typing.Optional[typing.Any] = None)",
  // with "self, " or "cls, " first for methods;
  // `annotations` names each parameter's C++ type, used where the Arg gives no annotation.
  std::string stub_parameters(std::span<const std::string> annotations) const;

 private:
  Signature() = default;

  std::vector<Arg> args_;
  std::vector<Param> positional_;
  std::vector<Param> keyword_only_;
  ArgSpec spec_{};
  Receiver receiver_ = Receiver::None;
  const char* result_ = nullptr;
};

// A C string that lives for the rest of the process (docstrings, stub texts).
const char* keep_text(std::string text);

// "text_signature\n--\n\n" followed by the documentation, which the interpreter splits into
// __text_signature__ and __doc__.
std::string docstring(std::string_view text_signature, std::string_view documentation);

}  // namespace zelvorin::bind
