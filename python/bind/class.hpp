#pragma once
// Type objects built from ClassDef tables, and the instance layouts that hold native values.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "python/bind/borrow.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/error.hpp"
#include "python/bind/table.hpp"

namespace zelvorin::bind {

// The class's type object, created on first use and kept for the life of the process.
// Returns nullptr with the interpreter's error set when creation fails.
PyTypeObject* try_type_object(const ClassDef& def);

// As above for callers that need the type to exist: a failure is printed as unraisable and
// ends the operation with the contract failure "failed to create type object for `X`".
PyTypeObject* type_object(const ClassDef& def);

// Layouts: the object header, the native value and, for classes with mutable state or
// mutating methods, the borrow flag. Immutable classes carry none.
template <class T>
struct ValueObject {
  PyObject ob_base;
  T value;
};

template <class T>
struct BorrowedObject {
  PyObject ob_base;
  T value;
  BorrowFlag flag;
};

template <class Obj>
void dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto* value = &reinterpret_cast<Obj*>(self)->value;
  // A value whose destructor cannot throw has nothing to report, and leaves a pending exception
  // alone as the interpreter's own deallocators do; results come by the thousand, so it skips
  // the guard's stash.
  if constexpr (std::is_nothrow_destructible_v<std::remove_pointer_t<decltype(value)>>) {
    std::destroy_at(value);
  } else {
    release_guarded(reinterpret_cast<PyObject*>(type), [&] { std::destroy_at(value); });
  }
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// Allocates an instance of `type` (the class actually called, for constructors) whose value is
// the one `make()` returns, built in place. The classes take no part in cyclic collection, so
// the interpreter's plain allocation serves them (no zeroing: the header is set and the value
// constructed before anyone sees the object), and their tp_free gives it back. Until the value
// is constructed the object is raw memory: a `make` that throws frees it without the value's
// destructor, and gives back the reference to the type that the allocation took for it.
template <class Obj, class Make>
Ref make_instance_with(PyTypeObject* type, Make&& make) {
  Obj* raw = PyObject_New(Obj, type);
  if (raw == nullptr) throw_python_error();
  try {
    new (&raw->value) decltype(raw->value)(make());
  } catch (...) {
    PyObject_Free(raw);
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) Py_DECREF(type);
    throw;
  }
  if constexpr (requires { raw->flag; }) new (&raw->flag) BorrowFlag();
  return Ref::steal(reinterpret_cast<PyObject*>(raw));
}

// As above, holding `value` (copied or moved).
template <class Obj, class T>
Ref make_instance_of(PyTypeObject* type, T&& value) {
  return make_instance_with<Obj>(type, [&]() -> T&& { return std::forward<T>(value); });
}

template <class Obj, class T>
Ref make_instance(const ClassDef& def, T&& value) {
  return make_instance_of<Obj>(type_object(def), std::forward<T>(value));
}

// The instance behind `object` when it is of the class (or a subclass), else nullptr.
template <class Obj>
Obj* instance_or_null(PyObject* object, const ClassDef& def) {
  if (!PyObject_TypeCheck(object, type_object(def))) return nullptr;
  return reinterpret_cast<Obj*>(object);
}

// The receiver or an argument of the class; else TypeError "'X' object is not an instance of 'C'".
template <class Obj>
Obj& instance(PyObject* object, const ClassDef& def) {
  Obj* found = instance_or_null<Obj>(object, def);
  if (found == nullptr) raise_not_instance(object, def.name);
  return *found;
}

// Entry forms: each wraps a body in the guard for its C calling convention.
template <Ref (*Body)(PyObject*)>
PyObject* noargs_entry(PyObject* self, PyObject*) noexcept {
  return guard_object([&] { return Body(self); });
}

template <Ref (*Body)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard_object([&] { return Body(self, args, nargs, kwnames); });
}

template <Ref (*Body)(PyTypeObject*, PyObject*, PyObject*)>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guard_object([&] { return Body(type, args, kwargs); });
}

template <Ref (*Body)(PyObject*)>
PyObject* repr_entry(PyObject* self) noexcept {
  return guard_object([&] { return Body(self); });
}

template <Ref (*Body)(PyObject*)>
PyObject* getter_entry(PyObject* self, void*) noexcept {
  return guard_object([&] { return Body(self); });
}

template <void (*Body)(PyObject*, PyObject*)>
int setter_entry(PyObject* self, PyObject* value, void*) noexcept {
  return guard_number<int>([&] {
    if (value == nullptr) raise(PyExc_AttributeError, "property has no deleter");
    Body(self, value);
    return 0;
  });
}

template <Ref (*Body)(PyObject*, PyObject*, int)>
PyObject* richcompare_entry(PyObject* self, PyObject* other, int op) noexcept {
  return guard_object([&] { return Body(self, other, op); });
}

template <Py_ssize_t (*Body)(PyObject*)>
Py_ssize_t length_entry(PyObject* self) noexcept {
  return guard_number<Py_ssize_t>([&] { return Body(self); });
}

template <bool (*Body)(PyObject*)>
int bool_entry(PyObject* self) noexcept {
  return guard_number<int>([&] { return Body(self) ? 1 : 0; });
}

// Rich comparison for value classes that define equality: == compares fields (Equal says
// how), != negates the interpreter's full ==, ordering is NotImplemented.
template <class Obj, bool (*Equal)(const Obj&, const Obj&)>
Ref value_richcompare(PyObject* self, PyObject* other, int op, const ClassDef& def) {
  if (op == Py_EQ) {
    Obj* a = instance_or_null<Obj>(self, def);
    Obj* b = instance_or_null<Obj>(other, def);
    if (a == nullptr || b == nullptr) return Ref::borrow(Py_NotImplemented);
    return to_py_bool(Equal(*a, *b));
  }
  if (op == Py_NE) {
    // The full comparison, not the identity shortcut of RichCompareBool: a point holding NaN
    // is unequal to itself, so `p != p` is True.
    Ref result = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
    int equal = PyObject_IsTrue(result.get());
    if (equal < 0) throw_python_error();
    return to_py_bool(equal == 0);
  }
  return Ref::borrow(Py_NotImplemented);
}

}  // namespace zelvorin::bind
