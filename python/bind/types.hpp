#pragma once
// How C++ types cross into and out of Python, one trait per type: `Py<T>::from` reads an
// argument, `Py<T>::to` makes a result, `Py<T>::annotation` names the type in the stub.
// A class of the module is declared with a `Bound<T>` specialisation (its native value type,
// its instance layout and its class table); its values then cross as instances of the class.

#include <concepts>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/class.hpp"
#include "python/bind/convert.hpp"

namespace zelvorin::bind {

// Specialised for each native value type held by a class of the module:
//   template <> struct Bound<core::SphericalPoint> : BoundClass<ValueObject<core::SphericalPoint>,
//                                                               spherical_point_class> {};
template <class T>
struct Bound;

template <class Obj, const ClassDef& Def>
struct BoundClass {
  using Object = Obj;
  static const ClassDef& def() { return Def; }
};

// A class whose arguments refuse None in words of their own, "'None' is not an instance of
// 'C'", where every other argument names the type of what it was given ('NoneType').
template <class Obj, const ClassDef& Def>
struct NoneNamingBoundClass : BoundClass<Obj, Def> {
  static constexpr bool kNamesNone = true;
};

template <class T>
concept BoundValue = requires { typename Bound<std::remove_cvref_t<T>>::Object; };

// A new instance of T's class holding a copy of `value`, without a constructor's checks.
template <BoundValue T>
Ref make_object(T&& value) {
  using B = Bound<std::remove_cvref_t<T>>;
  return make_instance<typename B::Object>(B::def(), std::forward<T>(value));
}

// A list of new instances of T's class, one per record in order, each value built in place by
// `make(record)`. The class is looked up once for the whole list.
template <BoundValue T, class Records, class Make>
Ref object_list(const Records& records, Make&& make) {
  using B = Bound<T>;
  PyTypeObject* type = type_object(B::def());
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(records))));
  Py_ssize_t i = 0;
  for (const auto& record : records) {
    Ref object = make_instance_with<typename B::Object>(type, [&]() -> T { return make(record); });
    PyList_SET_ITEM(list.get(), i++, object.release());
  }
  return list;
}

// A list of T's objects made already (by `object_list`, say), crossing as it is: a result typed
// so that the stub names it list[T].
template <class T>
struct ObjectList {
  Ref list;
};

// How an error value of the library becomes an exception: specialised per error type, e.g.
//   template <> struct ErrorOf<core::CoreError> { static void raise(const core::CoreError&); };
template <class E>
struct ErrorOf;

template <class T>
struct Py;

template <>
struct Py<double> {
  static double from(PyObject* o) { return to_f64(o); }
  static Ref to(double v) { return to_py(v); }
  static std::string annotation() { return "builtins.float"; }
};

template <>
struct Py<std::uint64_t> {
  static std::uint64_t from(PyObject* o) { return to_u64(o); }
  static Ref to(std::uint64_t v) { return to_py(v); }
  static std::string annotation() { return "builtins.int"; }
};

template <>
struct Py<bool> {
  static Ref to(bool v) { return to_py_bool(v); }
  static std::string annotation() { return "builtins.bool"; }
};

template <>
struct Py<std::string> {
  static std::string from(PyObject* o) { return to_string(o); }
  static Ref to(const std::string& v) { return to_py(std::string_view(v)); }
  static std::string annotation() { return "builtins.str"; }
};

// Any object, passed through unconverted.
template <>
struct Py<PyObject*> {
  static PyObject* from(PyObject* o) { return o; }
  static std::string annotation() { return "typing.Any"; }
};

template <>
struct Py<Ref> {
  static Ref to(Ref v) { return v; }
  static std::string annotation() { return "typing.Any"; }
};

template <>
struct Py<void> {
  static std::string annotation() { return "None"; }
};

// An argument of a class of the module: stands for a `const T&` to the value it holds, under a
// shared borrow (for classes that carry a flag) until the call is over.
template <BoundValue T>
class ArgRef {
 public:
  using Object = typename Bound<T>::Object;

  explicit ArgRef(Object& object) : object_(&object) {
    if constexpr (requires { object.flag; }) object.flag.acquire_shared();
  }
  ArgRef(ArgRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ArgRef(const ArgRef&) = delete;
  ArgRef& operator=(const ArgRef&) = delete;
  ArgRef& operator=(ArgRef&&) = delete;
  ~ArgRef() {
    if constexpr (requires { object_->flag; }) {
      if (object_ != nullptr) object_->flag.release_shared();
    }
  }

  operator const T&() const { return object_->value; }

 private:
  Object* object_;
};

// An instance of the module's class for T.
template <BoundValue T>
struct Py<T> {
  using B = Bound<T>;
  static ArgRef<T> from(PyObject* o) {
    if constexpr (requires { B::kNamesNone; }) {
      if (o == Py_None) raise_type_error("'None' is not an instance of '" + std::string(B::def().name) + "'");
    }
    return ArgRef<T>(instance<typename B::Object>(o, B::def()));
  }
  static Ref to(const T& v) { return make_object(v); }
  static std::string annotation() { return B::def().name; }
};

template <class T>
struct Py<std::optional<T>> {
  static std::optional<T> from(PyObject* o) {
    if (o == nullptr || o == Py_None) return std::nullopt;
    return Py<T>::from(o);
  }
  static Ref to(const std::optional<T>& v) { return v ? Py<T>::to(*v) : Ref::borrow(Py_None); }
  static std::string annotation() { return "typing.Optional[" + Py<T>::annotation() + "]"; }
};

template <class T>
struct Py<std::vector<T>> {
  static Ref to(const std::vector<T>& v) {
    if constexpr (BoundValue<T>) {
      return object_list<T>(v, [](const T& value) -> const T& { return value; });
    } else {
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
      for (std::size_t i = 0; i < v.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py<T>::to(v[i]).release());
      }
      return list;
    }
  }
  static std::string annotation() { return "builtins.list[" + Py<T>::annotation() + "]"; }
};

template <class T>
struct Py<ObjectList<T>> {
  static Ref to(ObjectList<T>&& v) { return std::move(v.list); }
  static std::string annotation() { return Py<std::vector<T>>::annotation(); }
};

// A pair crosses as a two-element tuple.
template <class A, class B>
struct Py<std::pair<A, B>> {
  static Ref to(const std::pair<A, B>& v) {
    Ref first = Py<A>::to(v.first);
    Ref second = Py<B>::to(v.second);
    Ref tuple = Ref::steal(PyTuple_New(2));
    if (!tuple) throw_python_error();
    PyTuple_SET_ITEM(tuple.get(), 0, first.release());
    PyTuple_SET_ITEM(tuple.get(), 1, second.release());
    return tuple;
  }
  static std::string annotation() {
    return "tuple[" + Py<A>::annotation() + ", " + Py<B>::annotation() + "]";
  }
};

// A library result that may be an error value: the error is raised, the value converted.
template <class T, class E>
struct Py<std::expected<T, E>> {
  static T value_or_raise(std::expected<T, E>&& v) {
    if (!v) {
      ErrorOf<E>::raise(v.error());
      throw_python_error();  // raise() always sets and throws; this keeps the compiler sure of it
    }
    return std::move(*v);
  }
  static Ref to(std::expected<T, E>&& v) { return Py<T>::to(value_or_raise(std::move(v))); }
  static std::string annotation() { return Py<T>::annotation(); }
};

// The plain type a parameter or result is converted as: `const T&` and `T` alike.
template <class T>
using PyOf = Py<std::remove_cvref_t<T>>;

}  // namespace zelvorin::bind
