#pragma once
// A small message formatter: "{}" inserts a value's plain text form, "{:.N}" a float with
// exactly N decimals, "{{" and "}}" literal braces. Floats go through our own text forms, never through iostreams.
//
//   text::format("invalid radius {}: must be >= 0", -1.0)  ->  "invalid radius -1: must be >= 0"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zelvorin::text {

// One argument of `format`, seen through its plain text form.
class FormatArg {
 public:
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v) {}
  FormatArg(bool v) : kind_(Kind::Text), s_(v ? "true" : "false") {}
  FormatArg(char c) : kind_(Kind::Char), i_(static_cast<unsigned char>(c)) {}
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::Signed), i_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  FormatArg(T v) : kind_(Kind::Unsigned), u_(static_cast<std::uint64_t>(v)) {}
  FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), s_(v) {}

  // Appends the value; `decimals` >= 0 asks for the fixed float form.
  void append_to(std::string& out, int decimals) const;

 private:
  enum class Kind { Float, Signed, Unsigned, Char, Text };
  Kind kind_;
  double f_ = 0;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  std::string_view s_;
};

std::string format_args(std::string_view pattern, std::initializer_list<FormatArg> args);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return format_args(pattern, {FormatArg(args)...});
}

}  // namespace zelvorin::text
