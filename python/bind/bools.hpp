#pragma once
// Bool arguments. Neither reads an object by its truth, so a misplaced count or None cannot pass
// for a switch; they differ in NumPy's boolean scalar, which the projection fits take (a mask's
// element is one) and the page functions refuse.

#include <string>

#include "python/bind/types.hpp"

namespace zelvorin::bind {

// True or False only.
struct ExactBool {
  bool value = false;
};

// True, False, or NumPy's boolean scalar.
struct BoolOrNumpyBool {
  bool value = false;
};

// Each refuses anything else with TypeError "'<type>' object is not an instance of 'bool'".
ExactBool to_exact_bool(PyObject* object);
BoolOrNumpyBool to_bool_or_numpy_bool(PyObject* object);

template <>
struct Py<ExactBool> {
  static ExactBool from(PyObject* o) { return to_exact_bool(o); }
  static std::string annotation() { return "builtins.bool"; }
};

template <>
struct Py<BoolOrNumpyBool> {
  static BoolOrNumpyBool from(PyObject* o) { return to_bool_or_numpy_bool(o); }
  static std::string annotation() { return "builtins.bool"; }
};

}  // namespace zelvorin::bind
