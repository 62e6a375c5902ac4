#include "python/bind/method.hpp"

#include <atomic>
#include <cstddef>

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#endif

#include "python/bind/error.hpp"
#include "support/format.hpp"

namespace zelvorin::bind {
namespace {

#if PY_VERSION_HEX >= 0x030C0000
constexpr int kSsizeMember = Py_T_PYSSIZET;
constexpr int kReadOnly = Py_READONLY;
#else
constexpr int kSsizeMember = T_PYSSIZET;
constexpr int kReadOnly = READONLY;
#endif

// The interpreter's method descriptor checks the receiver itself, with its own wording, before
// the method's entry runs; this one checks first and hands everything else to it.
struct CheckedMethod {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* method;        // the interpreter's descriptor: the class, name, docstring and entry
  const char* class_name;  // static storage (the class table)
};

using FastcallEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

CheckedMethod* as_checked(PyObject* self) { return reinterpret_cast<CheckedMethod*>(self); }

// Subclass instances pass.
bool receiver_fits(const CheckedMethod* self, PyObject* receiver) {
  return PyObject_TypeCheck(receiver, PyDescr_TYPE(self->method));
}

// The type name is the object's own, even for None.
PyObject* refuse_receiver(const CheckedMethod* self, PyObject* receiver) noexcept {
  return guard_object([&]() -> Ref {
    raise_type_error(text::format("'{}' object is not an instance of '{}'", type_name(receiver), self->class_name));
  });
}

// A call through the class, or through an instance by the interpreter's method-call shortcut,
// which puts the receiver first. With no argument at all the interpreter's descriptor says so.
PyObject* checked_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
  CheckedMethod* self = as_checked(callable);
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (nargs > 0 && !receiver_fits(self, args[0])) return refuse_receiver(self, args[0]);
  // The two forms this module's methods take go straight to the entry, as the interpreter's
  // descriptor would after its own check; anything else (and every misuse) goes through it.
  const PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(self->method)->d_method;
  bool fastcall = def->ml_flags == (METH_FASTCALL | METH_KEYWORDS) && nargs > 0;
  bool noargs = def->ml_flags == METH_NOARGS && nargs == 1 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0);
  if (!fastcall && !noargs) return PyObject_Vectorcall(self->method, args, nargsf, kwnames);
  if (Py_EnterRecursiveCall(" while calling a Python object") != 0) return nullptr;
  PyObject* result = fastcall ? reinterpret_cast<FastcallEntry>(reinterpret_cast<void (*)()>(def->ml_meth))(
                                    args[0], args + 1, nargs - 1, kwnames)
                              : def->ml_meth(args[0], nullptr);
  Py_LeaveRecursiveCall();
  return result;
}

// From the class: the descriptor itself. From an instance: the interpreter's bound builtin method.
PyObject* checked_get(PyObject* descriptor, PyObject* instance, PyObject* owner) noexcept {
  CheckedMethod* self = as_checked(descriptor);
  if (instance == nullptr) return Py_NewRef(descriptor);
  if (!receiver_fits(self, instance)) return refuse_receiver(self, instance);
  return Py_TYPE(self->method)->tp_descr_get(self->method, instance, owner);
}

// Attributes the interpreter's descriptor answers: the closure names the attribute.
PyObject* forwarded_attribute(PyObject* descriptor, void* name) noexcept {
  return PyObject_GetAttrString(as_checked(descriptor)->method, static_cast<const char*>(name));
}

PyObject* forwarded_repr(PyObject* descriptor) noexcept { return PyObject_Repr(as_checked(descriptor)->method); }

// Pickles as the interpreter's descriptor does: by looking the name up on the class again.
PyObject* forwarded_reduce(PyObject* descriptor, PyObject*) noexcept {
  return PyObject_CallMethod(as_checked(descriptor)->method, "__reduce__", nullptr);
}

int checked_traverse(PyObject* descriptor, visitproc visit, void* arg) noexcept {
  Py_VISIT(as_checked(descriptor)->method);
  Py_VISIT(Py_TYPE(descriptor));
  return 0;
}

int checked_clear(PyObject* descriptor) noexcept {
  Py_CLEAR(as_checked(descriptor)->method);
  return 0;
}

void checked_dealloc(PyObject* descriptor) noexcept {
  PyTypeObject* type = Py_TYPE(descriptor);
  PyObject_GC_UnTrack(descriptor);
  checked_clear(descriptor);
  type->tp_free(descriptor);
  Py_DECREF(type);
}

char kName[] = "__name__";
char kQualname[] = "__qualname__";
char kDoc[] = "__doc__";
char kTextSignature[] = "__text_signature__";
char kObjclass[] = "__objclass__";

PyGetSetDef checked_getset[] = {
    {kName, forwarded_attribute, nullptr, nullptr, kName},
    {kQualname, forwarded_attribute, nullptr, nullptr, kQualname},
    {kDoc, forwarded_attribute, nullptr, nullptr, kDoc},
    {kTextSignature, forwarded_attribute, nullptr, nullptr, kTextSignature},
    {kObjclass, forwarded_attribute, nullptr, nullptr, kObjclass},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef checked_methods[] = {
    {"__reduce__", forwarded_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef checked_members[] = {
    {"__vectorcalloffset__", kSsizeMember, offsetof(CheckedMethod, vectorcall), kReadOnly, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot checked_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(checked_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(checked_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(checked_clear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(checked_get)},
    {Py_tp_repr, reinterpret_cast<void*>(forwarded_repr)},
    {Py_tp_getset, checked_getset},
    {Py_tp_methods, checked_methods},
    {Py_tp_members, checked_members},
    {0, nullptr},
};

// Named as the interpreter's own kind, so that the members look as they always did.
PyType_Spec checked_spec = {
    "builtins.method_descriptor", static_cast<int>(sizeof(CheckedMethod)), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR,
    checked_slots};

// Made once for the process. Creating a type may run Python code (a collection), so no lock is
// held meanwhile; a thread that loses the race drops its copy.
PyTypeObject* checked_method_type() {
  static std::atomic<PyTypeObject*> made{nullptr};
  if (PyTypeObject* type = made.load(std::memory_order_acquire)) return type;
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&checked_spec));
  if (type == nullptr) return nullptr;
  // The offset member only tells the type where the call entry lives; the interpreter's own
  // descriptors do not show it as an attribute, and neither do these.
  if (PyDict_DelItemString(type->tp_dict, "__vectorcalloffset__") < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  PyType_Modified(type);
  PyTypeObject* expected = nullptr;
  if (!made.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
    Py_DECREF(type);
    return expected;
  }
  return type;
}

PyObject* checked_method(PyTypeObject* type, PyObject* method, const char* class_name) {
  auto* self = PyObject_GC_New(CheckedMethod, type);
  if (self == nullptr) return nullptr;
  self->vectorcall = checked_vectorcall;
  self->method = Py_NewRef(method);
  self->class_name = class_name;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace

bool check_receivers_of_methods(PyTypeObject* type, const char* class_name) {
  PyTypeObject* checked_type = checked_method_type();
  if (checked_type == nullptr) return false;
  PyObject* dict = type->tp_dict;
  Py_ssize_t position = 0;
  PyObject* name = nullptr;
  PyObject* member = nullptr;
  // Only the values change, which iteration allows; the order of the dict stays as it was.
  while (PyDict_Next(dict, &position, &name, &member)) {
    if (!Py_IS_TYPE(member, &PyMethodDescr_Type)) continue;  // class and static methods, slots
    PyObject* checked = checked_method(checked_type, member, class_name);
    if (checked == nullptr) return false;
    int failed = PyDict_SetItem(dict, name, checked);
    Py_DECREF(checked);
    if (failed < 0) return false;
  }
  PyType_Modified(type);
  return true;
}

}  // namespace zelvorin::bind
