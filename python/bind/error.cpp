#include "python/bind/error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "support/contract.hpp"

namespace zelvorin::bind {
namespace {

constexpr const char* kEmptyContractMessage = "internal contract failure";

void raise_contract_failure(std::string_view message) {
  PyObject* type = contract_failure_type();
  if (type == nullptr) return;  // creating the type failed; that error is pending
  std::string text(message.empty() ? std::string_view(kEmptyContractMessage) : message);
  PyErr_SetString(type, text.c_str());
}

void translate(std::exception_ptr current) {
  try {
    std::rethrow_exception(current);
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
  } catch (const ContractFailure& failure) {
    raise_contract_failure(failure.message());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();  // a size past what a container can hold is an allocation that cannot be made
  } catch (const std::exception& other) {
    raise_contract_failure(other.what());
  } catch (...) {
    raise_contract_failure(kEmptyContractMessage);
  }
}

}  // namespace

void raise(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw PythonError{};
}

PyObject* contract_failure_type() {
  // Made on first use and kept for the process. Making it can run Python code (a collection
  // that calls finalisers), which may let another thread in to make one too: the first stored
  // wins and the other is dropped. No lock is held across the creation, so a thread waiting
  // for the type can never block the one that is making it.
  static std::atomic<PyObject*> cell{nullptr};
  PyObject* stored = cell.load(std::memory_order_acquire);
  if (stored != nullptr) return stored;
  PyObject* made = PyErr_NewExceptionWithDoc(
      "zelvorin.ContractFailure",
      "An internal fault of the library: a broken programming contract. It derives from\n"
      "BaseException so that handlers for Exception do not hide it.",
      PyExc_BaseException, nullptr);
  if (made == nullptr) return nullptr;
  if (cell.compare_exchange_strong(stored, made, std::memory_order_acq_rel)) return made;
  Py_DECREF(made);
  return stored;
}

void set_python_error_from_current_exception() noexcept {
  try {
    translate(std::current_exception());
  } catch (...) {
    // A second failure while the first was being converted: nothing sound is left to do.
    std::fputs("zelvorin: an uncaught contract failure reached the interface boundary\n", stderr);
    std::abort();
  }
}

#if PY_VERSION_HEX >= 0x030C0000
PendingErrorStash::PendingErrorStash() noexcept : exception_(PyErr_GetRaisedException()) {}
PendingErrorStash::~PendingErrorStash() { PyErr_SetRaisedException(exception_); }
#else
PendingErrorStash::PendingErrorStash() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
PendingErrorStash::~PendingErrorStash() { PyErr_Restore(type_, value_, traceback_); }
#endif

Ref take_pending_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal_or_null(PyErr_GetRaisedException());
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal_or_null(value);
#endif
}

namespace {

Ref text_for_message(PyObject* (*render)(PyObject*), PyObject* object, const char* failed) {
  Ref text = Ref::steal_or_null(render(object));
  if (text) return text;
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();
  PyErr_Clear();
  return Ref::steal(PyUnicode_FromString(failed));
}

}  // namespace

Ref str_for_message(PyObject* object) {
  return text_for_message(PyObject_Str, object, "<exception str() failed>");
}

Ref repr_for_message(PyObject* object) {
  return text_for_message(PyObject_Repr, object, "<object repr() failed>");
}

void raise_with_text(PyObject* type, const char* prefix, PyObject* text) {
  Ref message = Ref::steal(PyUnicode_FromFormat("%s%U", prefix, text));
  PyErr_SetObject(type, message.get());
  throw PythonError{};
}

std::string type_name(PyObject* object) {
  const char* full = Py_TYPE(object)->tp_name;
  const char* dot = std::strrchr(full, '.');
  return dot ? std::string(dot + 1) : std::string(full);
}

}  // namespace zelvorin::bind
