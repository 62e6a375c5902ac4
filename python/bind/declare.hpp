#pragma once
// Member declarations. A method, function, constructor or property of the Python surface is
// declared once, from its C++ body and its parameter list:
//
//   bind::ClassBuilder<core::SphericalPoint>("SphericalPoint")
//       .constructor<&core::SphericalPoint::create>({required("r"), required("theta"), required("phi")})
//       .method<&coords::spherical_to_cartesian>("to_cartesian")
//       .property<&core::SphericalPoint::r>("r")
//
// Everything else follows from those two: the calling convention from the body's C++ type
// (a body with only a receiver takes no arguments), the argument matcher and the text
// signature from the parameter list, each argument's conversion (with the "argument '{}': "
// prefix on a TypeError) and the result's from their C++ types, the receiver check and its
// borrow (shared for `const T&`, exclusive for `T&`, none for immutable classes), the release
// of the interpreter lock for `Lock::Release`, and the stub text.
//
// A body is declared at most once per kind (method, function, constructor): the matcher's
// parameter list is kept per body, and a second declaration is a broken contract at load.

#include <array>
#include <optional>
#include <initializer_list>
#include <string_view>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/gil.hpp"
#include "python/bind/signature.hpp"
#include "python/bind/table.hpp"
#include "python/bind/types.hpp"
#include "support/contract.hpp"
#include "support/record.hpp"

namespace zelvorin::bind {

// Whether the body runs with the interpreter lock released. Arguments are converted before
// and the result after, with the lock held; a released body must not touch Python objects.
enum class Lock { Keep, Release };

namespace detail {

template <class F>
struct Fn;
template <class R, class... A>
struct Fn<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct Fn<R (*)(A...) noexcept> : Fn<R (*)(A...)> {};

template <auto Body>
using BodyFn = Fn<decltype(Body)>;

// The class and type of a data member pointer.
template <class P>
struct Member;
template <class M, class C>
struct Member<M C::*> {
  using Class = C;
  using Type = M;
};

// The parameter list of one body of one kind, filled once when the library loads.
enum class Kind { Method, Function, Static, Constructor };
template <auto Body, Kind K>
inline const Signature* kept_signature = nullptr;

// A declared default must be one its parameter's conversion takes. Checked once, when the member
// is declared, so a bad default fails as the library loads, not at the first call without it.
template <class P>
void check_default(const Arg& arg) {
  if (!arg.default_value) return;
  const Default& value = *arg.default_value;
  if constexpr (std::is_same_v<decltype(PyOf<P>::from(nullptr)), PyObject*>) {
    // The body gets the object itself, which must outlive the call: the singletons do.
    if (!value.is_singleton()) contract_failure(std::string("default of an object parameter: ") + arg.name);
  } else {
    Ref object = value.object();
    try {
      PyOf<P>::from(object.get());
    } catch (const PythonError&) {
      PyErr_Clear();
      contract_failure(std::string("default that its parameter refuses: ") + arg.name);
    }
  }
}

template <auto Body, Kind K>
const Signature& keep_signature(const char* owner, const char* member, std::span<const Arg> args, Receiver receiver,
                                const char* result) {
  if (kept_signature<Body, K> != nullptr) contract_failure(std::string("body declared twice: ") + member);
  const Signature& sig = Signature::keep(owner, member, args, receiver, result);
  using Args = typename BodyFn<Body>::Args;
  constexpr std::size_t first = K == Kind::Method ? 1 : 0;  // after a method's receiver
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check_default<std::tuple_element_t<first + I, Args>>(sig.arg(I)), ...);
  }(std::make_index_sequence<std::tuple_size_v<Args> - first>{});
  kept_signature<Body, K> = &sig;
  return sig;
}

// Annotations of the parameters in Tuple from index First on.
template <class Tuple, std::size_t First>
std::vector<std::string> parameter_annotations() {
  constexpr std::size_t n = std::tuple_size_v<Tuple> - First;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<std::string>{PyOf<std::tuple_element_t<First + I, Tuple>>::annotation()...};
  }(std::make_index_sequence<n>{});
}

// One argument: the given object, else the object of the declared default (made from its typed
// value, never from text), converted as the body's parameter type says; a TypeError names the
// argument.
template <class P>
auto convert_arg(const Arg& arg, PyObject* given) {
  Ref fallback;
  if (given == nullptr && arg.default_value) {
    fallback = arg.default_value->object();
    given = fallback.get();
  }
  return with_arg_name(arg.name, [&] { return PyOf<P>::from(given); });
}

// Converts the arguments for the body parameters Tuple[First...], in order.
template <class Tuple, std::size_t First, std::size_t N>
auto convert_args(const Signature& sig, const std::array<PyObject*, N>& slots) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Braced initialisation converts left to right, so the first failure is the one reported.
    return std::tuple<decltype(convert_arg<std::tuple_element_t<First + I, Tuple>>(sig.arg(I), nullptr))...>{
        convert_arg<std::tuple_element_t<First + I, Tuple>>(sig.arg(I), slots[I])...};
  }(std::make_index_sequence<N>{});
}

template <Lock L, class F>
decltype(auto) run(F&& work) {
  if constexpr (L == Lock::Release) {
    return without_gil(std::forward<F>(work));
  } else {
    return work();
  }
}

// Calls the body and converts its result (None for void).
template <auto Body, Lock L, class Tuple>
Ref call(Tuple&& args) {
  using R = typename BodyFn<Body>::Result;
  auto work = [&]() -> R { return std::apply(Body, std::forward<Tuple>(args)); };
  if constexpr (std::is_void_v<R>) {
    run<L>(work);
    return Ref::borrow(Py_None);
  } else {
    return PyOf<R>::to(run<L>(work));
  }
}

// The receiver's native value, borrowed for the duration of the call when its class has a
// borrow flag: shared for a `const T&` receiver, exclusive for a `T&` one.
template <class Recv>
class ReceiverOf {
 public:
  using T = std::remove_cvref_t<Recv>;
  using Object = typename Bound<T>::Object;
  static constexpr bool kExclusive = !std::is_const_v<std::remove_reference_t<Recv>>;

  explicit ReceiverOf(PyObject* self) : object_(instance<Object>(self, Bound<T>::def())) {
    if constexpr (requires { object_.flag; }) borrow_.emplace(object_.flag);
  }

  std::conditional_t<kExclusive, T&, const T&> value() { return object_.value; }

 private:
  Object& object_;
  // Taken in the constructor when the class carries a flag, given back with the receiver.
  std::optional<std::conditional_t<kExclusive, ExclusiveBorrow, SharedBorrow>> borrow_;
};

// ---- Bodies in the entry forms of class.hpp --------------------------------------------

template <auto Body, Lock L>
Ref method_noargs(PyObject* self) {
  using Recv = std::tuple_element_t<0, typename BodyFn<Body>::Args>;
  ReceiverOf<Recv> receiver(self);
  return call<Body, L>(std::forward_as_tuple(receiver.value()));
}

template <auto Body, Lock L>
Ref method_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Args = typename BodyFn<Body>::Args;
  constexpr std::size_t n = BodyFn<Body>::arity - 1;
  const Signature& sig = *kept_signature<Body, Kind::Method>;
  std::array<PyObject*, n> slots{};
  match_fastcall(sig.spec(), args, nargs, kwnames, slots);
  // Converted before the receiver is borrowed: a conversion may run Python code that uses it.
  auto converted = convert_args<Args, 1>(sig, slots);
  ReceiverOf<std::tuple_element_t<0, Args>> receiver(self);
  return call<Body, L>(std::tuple_cat(std::forward_as_tuple(receiver.value()), std::move(converted)));
}

template <auto Body, Lock L>
Ref function_noargs(PyObject*) {
  return call<Body, L>(std::tuple<>{});
}

// Module functions and static and class methods: the first C argument (the module, nothing,
// or the class, which cannot be subclassed) is not passed to the body.
template <auto Body, Lock L, Kind K = Kind::Function>
Ref function_fastcall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Args = typename BodyFn<Body>::Args;
  constexpr std::size_t n = BodyFn<Body>::arity;
  const Signature& sig = *kept_signature<Body, K>;
  std::array<PyObject*, n> slots{};
  match_fastcall(sig.spec(), args, nargs, kwnames, slots);
  return call<Body, L>(convert_args<Args, 0>(sig, slots));
}

template <class T, auto Body, Lock L>
Ref construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  using Args = typename BodyFn<Body>::Args;
  using R = std::remove_cvref_t<typename BodyFn<Body>::Result>;
  constexpr std::size_t n = BodyFn<Body>::arity;
  const Signature& sig = *kept_signature<Body, Kind::Constructor>;
  std::array<PyObject*, n> slots{};
  match_tuple(sig.spec(), args, kwargs, slots);
  auto converted = convert_args<Args, 0>(sig, slots);
  auto work = [&]() -> R { return std::apply(Body, std::move(converted)); };
  if constexpr (std::is_same_v<R, T>) {
    return make_instance_of<typename Bound<T>::Object>(type, run<L>(work));
  } else {
    return make_instance_of<typename Bound<T>::Object>(type, Py<R>::value_or_raise(run<L>(work)));
  }
}

// A property's value: a data member of the native value, or a function of it.
template <auto Getter>
Ref get_property(PyObject* self) {
  if constexpr (std::is_member_object_pointer_v<decltype(Getter)>) {
    using M = Member<decltype(Getter)>;
    ReceiverOf<const typename M::Class&> receiver(self);
    return PyOf<typename M::Type>::to(receiver.value().*Getter);
  } else {
    return method_noargs<Getter, Lock::Keep>(self);
  }
}

// The name a property setter reports in a conversion error, kept when the property is declared.
template <auto Setter>
inline const char* kept_property_name = nullptr;

// A property write: the value is converted as the setter's value parameter says (a TypeError
// names the property), then stored under an exclusive borrow of the receiver. Converting first
// keeps Python code that the conversion may run away from the borrowed object.
template <auto Setter>
void set_property(PyObject* self, PyObject* value) {
  using Args = typename BodyFn<Setter>::Args;
  static_assert(BodyFn<Setter>::arity == 2, "a setter takes the receiver and the value");
  auto converted = with_arg_name(kept_property_name<Setter>,
                                 [&] { return PyOf<std::tuple_element_t<1, Args>>::from(value); });
  ReceiverOf<std::tuple_element_t<0, Args>> receiver(self);
  Setter(receiver.value(), std::move(converted));
}

template <auto Getter>
std::string getter_annotation() {
  if constexpr (std::is_member_object_pointer_v<decltype(Getter)>) {
    return PyOf<typename Member<decltype(Getter)>::Type>::annotation();
  } else {
    return PyOf<typename BodyFn<Getter>::Result>::annotation();
  }
}

template <class T, auto Text>
Ref repr_body(PyObject* self) {
  ReceiverOf<const T&> receiver(self);
  return to_py(std::string_view(Text(receiver.value())));
}

template <class T>
bool values_equal(const typename Bound<T>::Object& a, const typename Bound<T>::Object& b) {
  return a.value == b.value;
}

template <class T>
Ref compare_body(PyObject* self, PyObject* other, int op) {
  return value_richcompare<typename Bound<T>::Object, values_equal<T>>(self, other, op, Bound<T>::def());
}

template <class T, auto Length>
Py_ssize_t length_body(PyObject* self) {
  ReceiverOf<const T&> receiver(self);
  return static_cast<Py_ssize_t>(Length(receiver.value()));
}

template <class T, auto Truth>
bool bool_body(PyObject* self) {
  ReceiverOf<const T&> receiver(self);
  return Truth(receiver.value());
}

// The stub text of a member, composed when a stub generator asks: its annotated parameters
// and, except for constructors, its result.
template <auto Body, Kind K>
std::string stub_of() {
  constexpr std::size_t first = K == Kind::Method ? 1 : 0;
  const Signature& sig = *kept_signature<Body, K>;
  std::string text = sig.stub_parameters(parameter_annotations<typename BodyFn<Body>::Args, first>());
  if constexpr (K != Kind::Constructor) {
    const char* given = sig.result_annotation();
    text += " -> ";
    text += given != nullptr ? std::string(given) : PyOf<typename BodyFn<Body>::Result>::annotation();
  }
  return text;
}

}  // namespace detail

// A module function. A body without parameters takes no arguments.
template <auto Body, Lock L = Lock::Keep, std::size_t N = 0>
FunctionDef function(const char* name, const Arg (&args)[N], const char* doc = "", const char* result = nullptr) {
  using F = detail::BodyFn<Body>;
  static_assert(F::arity == N, "one Arg per body parameter");
  const Signature& sig =
      detail::keep_signature<Body, detail::Kind::Function>(nullptr, name, {args, N}, Receiver::None, result);
  const char* docstring_text = keep_text(docstring(name + sig.text_parameters(), doc));
  return {{name, as_cfunction(fastcall_entry<detail::function_fastcall<Body, L>>), kFastcall, docstring_text},
          {detail::stub_of<Body, detail::Kind::Function>}};
}

template <auto Body, Lock L = Lock::Keep>
FunctionDef function(const char* name, const char* doc = "", const char* result = nullptr) {
  static_assert(detail::BodyFn<Body>::arity == 0, "a function with parameters lists them");
  const Signature& sig = detail::keep_signature<Body, detail::Kind::Function>(nullptr, name, {}, Receiver::None, result);
  const char* docstring_text = keep_text(docstring(name + sig.text_parameters(), doc));
  return {{name, as_cfunction(noargs_entry<detail::function_noargs<Body, L>>), METH_NOARGS, docstring_text},
          {detail::stub_of<Body, detail::Kind::Function>}};
}

// The class table of the module's class for T (Bound<T> must be declared), built member by
// member while the library loads.
template <class T>
class ClassBuilder {
 public:
  using Object = typename Bound<T>::Object;

  explicit ClassBuilder(const char* name, const char* doc = nullptr) : name_(name), doc_(doc) {}

  // The constructor: the body takes the parameters and returns a T or an expected T.
  // `stub_doc` documents it in the stub only (the class docstring documents the class).
  template <auto Body, Lock L = Lock::Keep, std::size_t N = 0>
  ClassBuilder& constructor(const Arg (&args)[N], const char* stub_doc = nullptr) {
    static_assert(detail::BodyFn<Body>::arity == N, "one Arg per body parameter");
    constructor_doc_ = stub_doc;
    return constructor_of<Body, L>({args, N});
  }

  // A constructor that takes no arguments.
  template <auto Body, Lock L = Lock::Keep>
  ClassBuilder& constructor() {
    static_assert(detail::BodyFn<Body>::arity == 0, "a constructor with parameters lists them");
    return constructor_of<Body, L>({});
  }

 private:
  template <auto Body, Lock L>
  ClassBuilder& constructor_of(std::span<const Arg> args) {
    const Signature& sig =
        detail::keep_signature<Body, detail::Kind::Constructor>(name_, "__new__", args, Receiver::None, nullptr);
    signature_ = name_ + sig.text_parameters();
    stub_ = {detail::stub_of<Body, detail::Kind::Constructor>};
    constructor_ = constructor_entry<detail::construct<T, Body, L>>;
    return *this;
  }

 public:

  // An instance method. The body's first parameter is the receiver (`const T&`, or `T&` for
  // a method that mutates); a body with only the receiver takes no arguments.
  template <auto Body, Lock L = Lock::Keep, std::size_t N = 0>
  ClassBuilder& method(const char* name, const Arg (&args)[N], const char* doc = "", const char* result = nullptr) {
    using F = detail::BodyFn<Body>;
    static_assert(F::arity == N + 1, "the receiver, then one Arg per body parameter");
    check_receiver<std::tuple_element_t<0, typename F::Args>>();
    const Signature& sig =
        detail::keep_signature<Body, detail::Kind::Method>(name_, name, {args, N}, Receiver::Self, result);
    methods_.push_back({{name, as_cfunction(fastcall_entry<detail::method_fastcall<Body, L>>), kFastcall,
                         keep_text(docstring(name + sig.text_parameters(), doc))},
                        {detail::stub_of<Body, detail::Kind::Method>}});
    return *this;
  }

  template <auto Body, Lock L = Lock::Keep>
  ClassBuilder& method(const char* name, const char* doc = "", const char* result = nullptr) {
    using F = detail::BodyFn<Body>;
    static_assert(F::arity == 1, "a method with parameters lists them");
    check_receiver<std::tuple_element_t<0, typename F::Args>>();
    const Signature& sig = detail::keep_signature<Body, detail::Kind::Method>(name_, name, {}, Receiver::Self, result);
    methods_.push_back({{name, as_cfunction(noargs_entry<detail::method_noargs<Body, L>>), METH_NOARGS,
                         keep_text(docstring(name + sig.text_parameters(), doc))},
                        {detail::stub_of<Body, detail::Kind::Method>}});
    return *this;
  }

  // A static method (`from_json(json)`), callable on the class or on an instance, which is
  // ignored.
  template <auto Body, Lock L = Lock::Keep, std::size_t N = 0>
  ClassBuilder& static_method(const char* name, const Arg (&args)[N], const char* doc = "", const char* result = nullptr) {
    return unbound<Body, L, N>(name, args, doc, result, Receiver::None, METH_STATIC);
  }

  // A static method that takes no arguments.
  template <auto Body, Lock L = Lock::Keep>
  ClassBuilder& static_method(const char* name, const char* doc = "", const char* result = nullptr) {
    return unbound<Body, L, 0>(name, {}, doc, result, Receiver::None, METH_STATIC);
  }

  // A class method (`fit($cls, embeddings, ...)`): the body takes the parameters and usually
  // returns a T, which becomes a new instance.
  template <auto Body, Lock L = Lock::Keep, std::size_t N = 0>
  ClassBuilder& class_method(const char* name, const Arg (&args)[N], const char* doc = "", const char* result = nullptr) {
    return unbound<Body, L, N>(name, args, doc, result, Receiver::Class, METH_CLASS);
  }

  // A read-only property: a data member of T, or a function of a `const T&`.
  template <auto Getter>
  ClassBuilder& property(const char* name, const char* doc = nullptr) {
    properties_.push_back({name, getter_entry<detail::get_property<Getter>>, nullptr, doc,
                           {detail::getter_annotation<Getter>}});
    return *this;
  }

  // A writable property: the getter as above, and a setter `void(T&, V)` that stores a value
  // converted from the assigned object. Deleting the property raises AttributeError.
  template <auto Getter, auto Setter>
  ClassBuilder& property(const char* name, const char* doc = nullptr) {
    check_receiver<std::tuple_element_t<0, typename detail::BodyFn<Setter>::Args>>();
    static_assert(!std::is_const_v<std::remove_reference_t<std::tuple_element_t<0, typename detail::BodyFn<Setter>::Args>>>,
                  "a setter mutates its receiver: `T&`");
    if (detail::kept_property_name<Setter> != nullptr) contract_failure(std::string("setter declared twice: ") + name);
    detail::kept_property_name<Setter> = name;
    properties_.push_back({name, getter_entry<detail::get_property<Getter>>, setter_entry<detail::set_property<Setter>>,
                           doc, {detail::getter_annotation<Getter>}});
    return *this;
  }

  // One read-only property per field of T's record field list, named and ordered as the list
  // says, so a value class and its record's other forms cannot drift apart. `docs` gives the
  // docstrings of the fields that have one, by field name.
  ClassBuilder& record_properties(std::initializer_list<std::pair<std::string_view, const char*>> docs = {})
    requires record::Record<T>
  {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (field_property<std::get<I>(record::fields_of<T>.list).member>(std::get<I>(record::fields_of<T>.list).name,
                                                                      docs),
       ...);
    }(std::make_index_sequence<record::field_count<T>>{});
    // A docstring for a field the record does not have would be lost without a word.
    for (const auto& [field, text] : docs) {
      if (!record::field_index<T>(field)) contract_failure("docstring for no field: " + std::string(field));
    }
    return *this;
  }

  // __repr__ (and so str): the body returns the text.
  template <auto Text>
  ClassBuilder& repr() {
    repr_ = repr_entry<detail::repr_body<T, Text>>;
    return *this;
  }

  // == by T's operator== (IEEE for floats), != its negation, no ordering, no hash.
  ClassBuilder& equality() {
    richcompare_ = richcompare_entry<detail::compare_body<T>>;
    return *this;
  }

  template <auto Length>
  ClassBuilder& length() {
    length_ = length_entry<detail::length_body<T, Length>>;
    return *this;
  }

  template <auto Truth>
  ClassBuilder& boolean() {
    boolean_ = bool_entry<detail::bool_body<T, Truth>>;
    return *this;
  }

  // The table, pointing into storage kept for the life of the process.
  ClassDef build() const {
    auto* kept = new ClassBuilder(*this);
    const char* docstring_text = nullptr;
    if (!signature_.empty()) {
      docstring_text = keep_text(docstring(signature_, doc_ != nullptr ? doc_ : ""));
    } else if (doc_ != nullptr) {
      docstring_text = doc_;
    }
    return ClassDef{
        .name = name_,
        .docstring = docstring_text,
        .basicsize = sizeof(Object),
        .dealloc = dealloc<Object>,
        .constructor = constructor_,
        .repr = repr_,
        .richcompare = richcompare_,
        .length = length_,
        .boolean = boolean_,
        .methods = kept->methods_,
        .properties = kept->properties_,
        .stub = stub_,
        .constructor_doc = constructor_doc_,
    };
  }

 private:
  template <auto Body, Lock L, std::size_t N>
  ClassBuilder& unbound(const char* name, std::span<const Arg, N> args, const char* doc, const char* result,
                        Receiver receiver, int flag) {
    static_assert(detail::BodyFn<Body>::arity == N, "one Arg per body parameter");
    const Signature& sig = detail::keep_signature<Body, detail::Kind::Static>(name_, name, args, receiver, result);
    methods_.push_back(
        {{name, as_cfunction(fastcall_entry<detail::function_fastcall<Body, L, detail::Kind::Static>>),
          kFastcall | flag, keep_text(docstring(name + sig.text_parameters(), doc))},
         {detail::stub_of<Body, detail::Kind::Static>}});
    return *this;
  }

  template <auto Member>
  void field_property(std::string_view name, std::initializer_list<std::pair<std::string_view, const char*>> docs) {
    const char* doc = nullptr;
    for (const auto& [field, text] : docs) {
      if (field == name) doc = text;
    }
    // Field names are string literals, so the view's text is terminated.
    property<Member>(name.data(), doc);
  }

  template <class Recv>
  static void check_receiver() {
    static_assert(std::is_same_v<std::remove_cvref_t<Recv>, T> && std::is_reference_v<Recv>,
                  "a method's first parameter is its receiver, `const T&` or `T&`");
  }

  const char* name_;
  const char* doc_;
  std::string signature_;
  StubText stub_;
  const char* constructor_doc_ = nullptr;
  newfunc constructor_ = nullptr;
  reprfunc repr_ = nullptr;
  richcmpfunc richcompare_ = nullptr;
  lenfunc length_ = nullptr;
  inquiry boolean_ = nullptr;
  std::vector<MethodDef> methods_;
  std::vector<PropertyDef> properties_;
};

}  // namespace zelvorin::bind
