/*
 * Fills a module from class and function entries, in their order. Each entry's object (a class's
 * type object, or a function bound to the module) is set as a module attribute under its name.
 * That name is also appended to the module's __all__, which all_list creates empty when it is
 * missing. A Python failure is thrown as PythonError, which guard_number turns into the slot's
 * failure value, so later entries are not added.
 */
#include "python/bind/module.hpp"

#include "python/bind/class.hpp"
#include "python/bind/error.hpp"
#include "support/contract.hpp"

namespace zelvorin::bind {
namespace {

// The module's __all__ list, made when absent; anything but a list is refused.
Ref all_list(PyObject* module) {
  Ref all = Ref::steal_or_null(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute means the list should be created; any other lookup error
    // propagates.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw_python_error();
    return all;
  }
  if (!PyList_Check(all.get())) raise_not_instance(all.get(), "list");
  return all;
}

void add_name(PyObject* module, PyObject* name, PyObject* value) {
  Ref all = all_list(module);
  if (PyList_Append(all.get(), name) < 0) {
    PyErr_Clear();
    contract_failure("could not append __name__ to __all__");
  }
  if (PyObject_SetAttr(module, name, value) < 0) throw_python_error();
}

void add_class(PyObject* module, const ClassDef& def) {
  PyTypeObject* type = try_type_object(def);
  if (type == nullptr) throw_python_error();
  Ref name = to_py(std::string_view(def.name));
  add_name(module, name.get(), reinterpret_cast<PyObject*>(type));
}

void add_function(PyObject* module, const FunctionDef& def) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  // Bound to the module: __self__ is the module, __module__ its name.
  Ref function = Ref::steal(
      PyCFunction_NewEx(const_cast<PyMethodDef*>(&def.method), module, module_name.get()));
  // The name is read back from the new function, so the __all__ entry and the attribute match the
  // name the function reports.
  Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!PyUnicode_Check(name.get())) raise_not_instance(name.get(), "str");
  add_name(module, name.get(), function.get());
}

}  // namespace

int exec_module(PyObject* module, std::span<const ModuleEntry> entries) noexcept {
  return guard_number<int>([&] {
    if (module == nullptr) {
      // A null module arrives with its creation error set; when none is set, a SystemError is
      // raised so the failure result still carries an exception.
      if (!PyErr_Occurred()) raise(PyExc_SystemError, "attempted to fetch exception but none was set");
      throw_python_error();
    }
    if (!PyModule_Check(module)) raise_not_instance(module, "module");
    for (const ModuleEntry& e : entries) {
      // entry() sets exactly one pointer, so a null class means the entry is a function.
      if (e.cls != nullptr) {
        add_class(module, *e.cls);
      } else {
        add_function(module, *e.function);
      }
    }
    return 0;
  });
}

}  // namespace zelvorin::bind
