#pragma once
// Argument matching: positional values fill the positional parameters in order, then keywords
// are matched by name. Failures raise TypeError with the interpreter's wording, e.g.
// "SphericalPoint.__new__() missing 1 required positional argument: 'phi'".

#include <cstddef>
#include <span>

#include "python/bind/python.hpp"

namespace zelvorin::bind {

struct Param {
  const char* name;
  bool required;
};

struct ArgSpec {
  const char* class_name;  // nullptr for module functions
  const char* member;      // "__new__" for constructors
  std::span<const Param> positional;
  std::span<const Param> keyword_only = {};

  std::size_t size() const { return positional.size() + keyword_only.size(); }
};

// Fills `out` (one borrowed slot per parameter, positional then keyword-only; nullptr when not
// given). Throws PythonError with a TypeError set on a mismatch.
void match_fastcall(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    std::span<PyObject*> out);
void match_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

}  // namespace zelvorin::bind
