#pragma once
// Conversions of single arguments and results. Each failure sets a Python exception and
// throws PythonError. `with_arg_name` puts "argument '<name>': " in front of a TypeError.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "python/bind/error.hpp"

namespace zelvorin::bind {

// An exact float directly; anything else through the interpreter's float conversion
// (__float__, then __index__).
double to_f64(PyObject* object);

// An exact int directly, anything else through __index__; negative values and values above
// 2^64 - 1 raise the interpreter's OverflowError.
std::uint64_t to_u64(PyObject* object);

// A str instance (subclasses included), copied as UTF-8; anything else is a TypeError
// "'<type>' object is not an instance of 'str'".
std::string to_string(PyObject* object);

// Raises TypeError "'<type>' object is not an instance of '<expected>'" (None included: its
// type is NoneType).
[[noreturn]] void raise_not_instance(PyObject* object, std::string_view expected);

// Re-raises the pending TypeError as "argument '<name>': <message>", handing over its cause.
[[noreturn]] void reraise_with_arg_name(const char* name);

template <class F>
auto with_arg_name(const char* name, F&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (const PythonError&) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) reraise_with_arg_name(name);
    throw;
  }
}

Ref to_py(double value);
Ref to_py(std::uint64_t value);
Ref to_py(std::string_view value);
// Text that need not be UTF-8 (a file system path): what is not becomes U+FFFD.
Ref to_py_lossy(std::string_view value);
Ref to_py_bool(bool value);

}  // namespace zelvorin::bind
