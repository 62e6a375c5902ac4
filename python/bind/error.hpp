#pragma once
// Raising exceptions from bodies, the contract-failure exception type, and the entry guard
// that every entry the interpreter calls goes through.

#include <string>
#include <string_view>

#include "python/bind/ref.hpp"

namespace zelvorin::bind {

[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void raise_type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }
// Raises `type` with `prefix` (UTF-8) followed by `text`, a Python str taken as it is: text that
// came from Python objects never goes through UTF-8, which cannot hold a lone surrogate.
[[noreturn]] void raise_with_text(PyObject* type, const char* prefix, PyObject* text);

// The process-wide exception type for contract failures. It derives from BaseException, so
// `except Exception` does not swallow an internal fault; it is not exposed by the module.
PyObject* contract_failure_type();

// Turns the C++ exception in flight into the pending Python exception:
// PythonError -> already set; ContractFailure -> the contract-failure type;
// std::bad_alloc and std::length_error (a size past what a container can hold) -> MemoryError;
// anything else -> a contract failure with its text.
// Must be called from inside a catch block.
void set_python_error_from_current_exception() noexcept;

// Takes the pending exception (normalised, its traceback attached) and clears the indicator.
Ref take_pending_exception();

// str(object) and repr(object) as Python str objects for messages. When the object's own method
// raises an Exception, the text says so the way the interpreter does ("<exception str()
// failed>", "<object repr() failed>"); anything else (an interrupt) is left pending and thrown
// as PythonError.
Ref str_for_message(PyObject* object);
Ref repr_for_message(PyObject* object);

// The type name used in messages: the part of tp_name after its last dot.
std::string type_name(PyObject* object);

// Holds the pending exception aside and puts it back when it goes out of scope.
class PendingErrorStash {
 public:
  PendingErrorStash() noexcept;
  ~PendingErrorStash();
  PendingErrorStash(const PendingErrorStash&) = delete;
  PendingErrorStash& operator=(const PendingErrorStash&) = delete;

 private:
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* exception_;
#else
  PyObject* type_;
  PyObject* value_;
  PyObject* traceback_;
#endif
};

// Runs `release` while an object is being freed. Nothing may be raised there: a failure is
// reported through the interpreter's unraisable hook, and an exception that was already
// pending is kept.
template <class F>
void release_guarded(PyObject* owner, F&& release) noexcept {
  PendingErrorStash stash;
  try {
    release();
  } catch (...) {
    set_python_error_from_current_exception();
    PyErr_WriteUnraisable(owner);
  }
}

// Guard forms, one per C calling form. The body runs with the interpreter lock held; every
// failure leaves it as the slot's failure value with the exception set.
template <class F>
PyObject* guard_object(F&& body) noexcept {
  try {
    return body().release();
  } catch (...) {
    set_python_error_from_current_exception();
    return nullptr;
  }
}

// Slots that answer a number fail with -1: an int, or a Py_ssize_t for a length.
template <class R, class F>
R guard_number(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_python_error_from_current_exception();
    return -1;
  }
}

}  // namespace zelvorin::bind
