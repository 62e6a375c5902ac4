/*
 * Converts a compile-time-checked default into the Python object an absent argument receives and
 * into its literal text for signatures and stubs; both switches cover every kind, so reaching the
 * contract failure means the kind holds no enumerator.
 */
#include "python/bind/default.hpp"

#include <string_view>

#include "support/contract.hpp"
#include "support/format.hpp"

namespace zelvorin::bind {

Ref Default::object() const {
  switch (kind_) {
    case Kind::None:
      return Ref::borrow(Py_None);
    case Kind::Bool:
      return Ref::borrow(whole_ != 0 ? Py_True : Py_False);
    case Kind::Int:
      // Negative whole numbers are refused at compile time, so the unsigned conversion keeps the
      // full range.
      return Ref::steal(PyLong_FromUnsignedLongLong(whole_));
    case Kind::Float:
      return Ref::steal(PyFloat_FromDouble(float_));
    case Kind::Str:
      return Ref::steal(PyUnicode_FromString(str_));
  }
  contract_failure("default kind out of range");
}

std::string Default::literal(char quote) const {
  switch (kind_) {
    case Kind::None:
      return "None";
    case Kind::Bool:
      return whole_ != 0 ? "True" : "False";
    case Kind::Int:
      return text::format("{}", whole_);
    case Kind::Float: {
      // The interpreter's own repr of the float, so the text reads back as the same value.
      char* repr = PyOS_double_to_string(float_, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
      if (repr == nullptr) throw_python_error();
      std::string out(repr);
      // The repr buffer comes from the interpreter's allocator, so it is copied out and then freed
      // with PyMem_Free.
      PyMem_Free(repr);
      return out;
    }
    case Kind::Str:
      // With quote '"' and text x this yields "x".
      return text::format("{}{}{}", quote, std::string_view(str_), quote);
  }
  contract_failure("default kind out of range");
}

}  // namespace zelvorin::bind
