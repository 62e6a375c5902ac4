#pragma once
// A str object held by a native value: it crosses into Python as that same object, so values
// made from one table of names share their strs instead of each holding a copy of the text.
// Made, compared, read and released only with the interpreter lock held.

#include <string>
#include <string_view>
#include <utility>

#include "python/bind/convert.hpp"
#include "python/bind/types.hpp"

namespace zelvorin::bind {

class Str {
 public:
  // A new str of UTF-8 text.
  static Str of(std::string_view text) { return Str(to_py(text)); }
  // Another reference to `str`, which must be a str.
  static Str shared(PyObject* str) { return Str(Ref::borrow(str)); }

  PyObject* get() const { return ref_.get(); }

  // The text as UTF-8 (the str keeps its encoded form, so this copies once).
  std::string text() const {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(ref_.get(), &size);
    if (data == nullptr) throw_python_error();
    return std::string(data, static_cast<std::size_t>(size));
  }

  // Equal code points, as the UTF-8 texts are equal byte for byte.
  friend bool operator==(const Str& a, const Str& b) {
    return a.get() == b.get() || PyUnicode_Compare(a.get(), b.get()) == 0;
  }

 private:
  explicit Str(Ref ref) : ref_(std::move(ref)) {}
  Ref ref_;
};

template <>
struct Py<Str> {
  static Ref to(const Str& v) { return Ref::borrow(v.get()); }
  static std::string annotation() { return "builtins.str"; }
};

}  // namespace zelvorin::bind
