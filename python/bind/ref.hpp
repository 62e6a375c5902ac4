#pragma once
// Owning reference to a Python object, and the exception that says "the Python error
// indicator is set". Bodies of entries throw it; the entry guard turns it back into the
// slot's failure value.

#include <utility>

#include "python/bind/python.hpp"

namespace zelvorin::bind {

// Thrown after a Python exception has been set; carries nothing else.
struct PythonError {};

[[noreturn]] inline void throw_python_error() { throw PythonError{}; }

class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(ptr_);
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(ptr_); }

  // Takes over a new reference; throws PythonError when it is null (the call failed).
  static Ref steal(PyObject* p) {
    if (p == nullptr) throw_python_error();
    return Ref(p);
  }
  // Takes over a reference that may be null without an error (e.g. an optional lookup).
  static Ref steal_or_null(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const { return ptr_; }
  PyObject* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : ptr_(p) {}
  PyObject* ptr_ = nullptr;
};

}  // namespace zelvorin::bind
