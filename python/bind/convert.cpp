/*
 * Converts single Python arguments to native values and native results back to Python objects;
 * each failure leaves a Python exception set and throws PythonError. Exact floats and ints take a
 * fast path that skips the interpreter's protocol calls. reraise_with_arg_name swaps a pending
 * TypeError for one that names the argument.
 */
#include "python/bind/convert.hpp"

#include "support/format.hpp"

namespace zelvorin::bind {

double to_f64(PyObject* object) {
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  double value = PyFloat_AsDouble(object);
  // -1.0 is also a real result, so only a set error marks failure.
  if (value == -1.0 && PyErr_Occurred()) throw_python_error();
  return value;
}

std::uint64_t to_u64(PyObject* object) {
  // An exact int is borrowed as is; anything else goes through __index__, whose new reference the
  // Ref owns.
  Ref index = PyLong_CheckExact(object) ? Ref::borrow(object) : Ref::steal(PyNumber_Index(object));
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // All ones is both the error sentinel and the valid value 2^64 - 1, so only a set error marks
  // failure.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
  return value;
}

std::string to_string(PyObject* object) {
  if (!PyUnicode_Check(object)) raise_not_instance(object, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) throw_python_error();
  // Copying by the returned size keeps any embedded NUL characters.
  return std::string(data, static_cast<std::size_t>(size));
}

void raise_not_instance(PyObject* object, std::string_view expected) {
  raise_type_error(text::format("'{}' object is not an instance of '{}'", type_name(object), expected));
}

void reraise_with_arg_name(const char* name) {
  Ref original = take_pending_exception();
  Ref complaint = str_for_message(original.get());
  Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, complaint.get()));
  Ref renamed = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (PyObject* cause = PyException_GetCause(original.get())) {
    PyException_SetCause(renamed.get(), cause);  // steals the new reference
  }
  PyErr_SetObject(PyExc_TypeError, renamed.get());
  throw_python_error();
}

Ref to_py(double value) { return Ref::steal(PyFloat_FromDouble(value)); }
Ref to_py(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }
Ref to_py(std::string_view value) {
  return Ref::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}
Ref to_py_lossy(std::string_view value) {
  return Ref::steal(PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
}
Ref to_py_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace zelvorin::bind
