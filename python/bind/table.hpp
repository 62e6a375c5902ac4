#pragma once
// The tables that describe the Python surface: one ClassDef per class, one FunctionDef per
// module function. Type objects, docstrings and (at build time) the type stub are all made
// from these tables, so the three cannot drift apart.
//
// A docstring is the text signature, the separator "\n--\n\n" and the documentation; the
// interpreter derives __text_signature__ and __doc__ from it.

#include <span>
#include <string>

#include "python/bind/python.hpp"

// "name(params)\n--\n\n" followed by the documentation (both string literals).
#define ZV_DOCSTRING(signature, documentation) signature "\n--\n\n" documentation

namespace zelvorin::bind {

// What the type stub says of a member beyond its text signature: the annotated parameter
// list and result, e.g. "(a: SphericalPoint, b: SphericalPoint) -> builtins.float", or a
// property's annotation. Composed on demand: the annotations name other classes, whose tables
// may not be filled yet while the library loads. Nothing reads it during import or calls.
struct StubText {
  std::string (*compose)() = nullptr;
};

struct MethodDef {
  PyMethodDef method;  // name, entry, calling convention, docstring
  StubText stub = {};
};

struct PropertyDef {
  const char* name;
  getter get;
  setter set = nullptr;  // nullptr: read-only, assignment raises AttributeError
  const char* doc = nullptr;
  StubText annotation = {};
};

struct FunctionDef {
  PyMethodDef method;
  StubText stub = {};
};

struct ClassDef {
  const char* name;       // "SphericalPoint"; the type is named "builtins.SphericalPoint"
  const char* docstring;  // nullptr: __doc__ is None
  Py_ssize_t basicsize;
  destructor dealloc;
  newfunc constructor = nullptr;  // nullptr: calling the class raises TypeError
  reprfunc repr = nullptr;
  richcmpfunc richcompare = nullptr;
  lenfunc length = nullptr;
  inquiry boolean = nullptr;
  std::span<const MethodDef> methods = {};
  std::span<const PropertyDef> properties = {};
  StubText stub = {};
  // Documentation the stub gives the constructor alone, for classes whose docstring holds the
  // class documentation; never part of a docstring at run time.
  const char* constructor_doc = nullptr;
};

}  // namespace zelvorin::bind

namespace zelvorin::bind {

// Entries of every calling form are stored as PyCFunction; the flags say which form it is.
template <class F>
PyCFunction as_cfunction(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

inline constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

}  // namespace zelvorin::bind
