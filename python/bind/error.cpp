#include "python/bind/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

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
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "zelvorin.ContractFailure",
        "An internal fault of the library: a broken programming contract. It derives from\n"
        "BaseException so that handlers for Exception do not hide it.",
        PyExc_BaseException, nullptr);
  }
  return type;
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

std::string text_of(PyObject* object) {
  Ref text = Ref::steal(PyObject_Str(object));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) throw_python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_name(PyObject* object) {
  const char* full = Py_TYPE(object)->tp_name;
  const char* dot = std::strrchr(full, '.');
  return dot ? std::string(dot + 1) : std::string(full);
}

}  // namespace zelvorin::bind
