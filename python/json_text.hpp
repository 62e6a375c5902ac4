#pragma once
// The argument type for a JSON document given as a str. A str that UTF-8 cannot hold (one with a
// lone surrogate) is passed on as the bytes the surrogate would take: no JSON text may hold
// them, so the reader refuses the document with its own message, line and column, as it does
// any other text that is not JSON.

#include <string>

#include "python/bind/types.hpp"

namespace zelvorin::python {

struct JsonText {
  std::string text;
};

}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::JsonText> {
  static python::JsonText from(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_not_instance(o, "str");
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(o, &size)) {
      return {std::string(data, static_cast<std::size_t>(size))};
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw_python_error();
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
    return {std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())))};
  }
  static std::string annotation() { return "builtins.str"; }
};
}  // namespace zelvorin::bind
