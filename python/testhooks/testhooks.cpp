// A test-only companion extension. It drives the binding layer's machinery (entry guard,
// argument matching, conversions, borrow flag, lock release) from pytest in ways the public
// module cannot: raising contract failures, failing allocations, failing releases.
// It is built beside the module and never installed.

#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "python/bind/args.hpp"
#include "python/bind/class.hpp"
#include "python/bind/gil.hpp"
#include "python/bind/module.hpp"
#include "python/core_types.hpp"
#include "python/nav.hpp"
#include "python/testhooks/declared.hpp"
#include "python/testhooks/embeddings.hpp"
#include "python/testhooks/nav.hpp"
#include "python/testhooks/pipeline.hpp"
#include "python/testhooks/records.hpp"
#include "python/testhooks/results.hpp"
#include "support/contract.hpp"

namespace zelvorin::testhooks {
namespace {

using bind::ArgSpec;
using bind::Param;
using bind::Ref;

// Matches fastcall arguments against spec into N slots. Because the array is value-initialised, a
// parameter that was not passed stays null.
template <std::size_t N>
std::array<PyObject*, N> match(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, N> slots{};
  bind::match_fastcall(spec, args, nargs, kwnames, slots);
  return slots;
}

// Wraps Py_None through Ref::borrow; this is the form used wherever a hook returns None.
Ref none() { return Ref::borrow(Py_None); }

// ---- Entry guard --------------------------------------------------------------------

constexpr Param kMessage[] = {{"message", true}};
constexpr ArgSpec kContractFailure{nullptr, "contract_failure", kMessage};

// Has no return statement: the body ends in zelvorin::contract_failure, and whatever that raises
// is left to the fastcall entry guard.
Ref contract_failure(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [message] = match<1>(kContractFailure, args, nargs, kwnames);
  zelvorin::contract_failure(bind::to_string(message));
}

Ref contract_failure_without_gil(PyObject*) {
  // The failure is raised inside the lambda, while the interpreter lock is released; the return of
  // None is reached only if without_gil returns normally.
  bind::without_gil([] { zelvorin::contract_failure("failed while the lock was released"); });
  return none();
}

// Throws bad_alloc straight from the body, as a failed allocation would, for the entry guard to
// handle.
Ref allocation_failure(PyObject*) { throw std::bad_alloc(); }

// An object whose release breaks a contract: the failure must reach the unraisable hook.
struct Fragile {
  Fragile() = default;
  Fragile(Fragile&&) = default;
  // noexcept(false) is needed because destructors are noexcept by default, and an exception thrown
  // by contract_failure would otherwise call std::terminate instead of leaving the destructor.
  ~Fragile() noexcept(false) {
    if (armed) zelvorin::contract_failure("release failed");
  }
  // Starts armed, so releasing any Fragile fails until the flag is cleared.
  bool armed = true;
};
using FragileObject = bind::ValueObject<Fragile>;

// No constructor is set; instances come from make_fragile.
const bind::ClassDef fragile_class{
    .name = "Fragile",
    .docstring = nullptr,
    .basicsize = sizeof(FragileObject),
    .dealloc = bind::dealloc<FragileObject>,
};

Ref make_fragile(PyObject*) {
  Fragile f;
  f.armed = false;  // the moved-from temporary must not fail
  // make_instance moves f into the object, so the local f, still disarmed, is destroyed harmlessly
  // when the function returns.
  Ref object = bind::make_instance<FragileObject>(fragile_class, std::move(f));
  // Only the value inside the object is armed, and only after construction, so the failure fires
  // when Python releases the instance.
  reinterpret_cast<FragileObject*>(object.get())->value.armed = true;
  return object;
}

// A value whose move constructor fails to allocate, counting what it constructs and destroys.
// An instance whose value could not be constructed must not run the value's destructor.
std::atomic<std::int64_t> explosive_balance_count{0};  // constructed minus destroyed

// If a failed make_explosive is handled correctly, the count ends where it started: the temporary
// adds one and removes one. A count below that means a destructor ran for a value that was never
// constructed.
struct Explosive {
  Explosive() { ++explosive_balance_count; }
  Explosive(Explosive&&) { throw std::bad_alloc(); }
  ~Explosive() { --explosive_balance_count; }
};
using ExplosiveObject = bind::ValueObject<Explosive>;

const bind::ClassDef explosive_class{
    .name = "Explosive",
    .docstring = nullptr,
    .basicsize = sizeof(ExplosiveObject),
    .dealloc = bind::dealloc<ExplosiveObject>,
};

// The move into the instance always throws bad_alloc, so this never returns an object.
Ref make_explosive(PyObject*) { return bind::make_instance<ExplosiveObject>(explosive_class, Explosive{}); }

// Reads the counter so tests can compare it before and after make_explosive.
Ref explosive_balance(PyObject*) { return Ref::steal(PyLong_FromLongLong(explosive_balance_count.load())); }

constexpr Param kCount[] = {{"count", true}};
constexpr ArgSpec kAllocateDoubles{nullptr, "allocate_doubles", kCount};

// Asks for `count` doubles: past what a vector can hold at all, or more than there is.
Ref allocate_doubles(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [count] = match<1>(kAllocateDoubles, args, nargs, kwnames);
  // A count above the vector's max_size makes the constructor throw length_error, and a count
  // beyond the available memory makes it throw bad_alloc; either exception escapes to the entry
  // guard.
  std::vector<double> values(bind::to_u64(count));
  // Reached only when the allocation succeeded; it returns the size that was actually built.
  return bind::to_py(static_cast<std::uint64_t>(values.size()));
}

// ---- Argument matching and conversions ----------------------------------------------

constexpr Param kProbePositional[] = {{"a", true}, {"b", false}};
constexpr Param kProbeKeywords[] = {{"c", true}, {"d", false}};
// The second Param list holds the keyword-only parameters: c is required and d is optional.
constexpr ArgSpec kProbe{nullptr, "probe", kProbePositional, kProbeKeywords};

// probe(a, b=None, *, c, d=None) -> (a, b, c, d), absent ones as None
Ref probe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Slots come back in declaration order a, b, c, d, whatever order the keywords were passed in.
  auto slots = match<4>(kProbe, args, nargs, kwnames);
  Ref result = Ref::steal(PyTuple_New(4));
  for (std::size_t i = 0; i < 4; ++i) {
    PyObject* v = slots[i] != nullptr ? slots[i] : Py_None;
    // PyTuple_SET_ITEM steals a reference, so each item, None included, gets its own increment
    // first.
    Py_INCREF(v);
    PyTuple_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), v);
  }
  return result;
}

constexpr Param kValue[] = {{"value", true}};
constexpr ArgSpec kToU64{nullptr, "to_u64", kValue};
constexpr ArgSpec kToF64{nullptr, "to_f64", kValue};
constexpr ArgSpec kToStr{nullptr, "to_str", kValue};

Ref to_u64(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [value] = match<1>(kToU64, args, nargs, kwnames);
  // The conversion runs inside with_arg_name, which ties a failure to the argument "value"; a
  // successful result is converted back so the test can compare it.
  return bind::to_py(bind::with_arg_name("value", [&] { return bind::to_u64(value); }));
}

Ref to_f64(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [value] = match<1>(kToF64, args, nargs, kwnames);
  return bind::to_py(bind::with_arg_name("value", [&] { return bind::to_f64(value); }));
}

Ref to_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [value] = match<1>(kToStr, args, nargs, kwnames);
  // The string returned by with_arg_name is a temporary that stays alive to the end of this full
  // expression, which covers every use of the string_view over it.
  return bind::to_py(std::string_view(bind::with_arg_name("value", [&] { return bind::to_string(value); })));
}

// ---- Value classes without a constructor ----------------------------------------------

constexpr Param kProjected[] = {{"r", true},         {"theta", true},     {"phi", true},
                                {"certainty", true}, {"intensity", true}, {"projection_magnitude", true}};
constexpr ArgSpec kProjectedPoint{nullptr, "projected_point", kProjected};

// A ProjectedPoint as the projections make them (this extension's own copy of the class).
Ref projected_point(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // All six parameters are required; they are read as floats in declaration order, r, theta and
  // phi first, then certainty, intensity and projection_magnitude.
  auto slots = match<6>(kProjectedPoint, args, nargs, kwnames);
  std::array<double, 6> v{};
  // These conversions are not wrapped in with_arg_name, unlike the to_f64 hook.
  for (std::size_t i = 0; i < 6; ++i) v[i] = bind::to_f64(slots[i]);
  return python::make_projected_point({{v[0], v[1], v[2]}, v[3], v[4], v[5]});
}

// ---- Borrow flag ----------------------------------------------------------------------

// Cell().shared(f) / Cell().exclusive(f): holds the borrow while calling f().
using CellObject = bind::BorrowedObject<int>;
// Declared ahead so the methods below can check self against it before its definition further
// down.
extern const bind::ClassDef cell_class;

constexpr Param kCallback[] = {{"callback", true}};
// The first field names the class "Cell", where the module-level specs pass nullptr.
constexpr ArgSpec kShared{"Cell", "shared", kCallback};
constexpr ArgSpec kExclusive{"Cell", "exclusive", kCallback};

// The spec is empty and there are zero slots, so match_tuple has no place for any argument passed;
// each new cell starts at value 0.
Ref cell_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  constexpr ArgSpec spec{"Cell", "__new__", {}};
  std::array<PyObject*, 0> none_given{};
  bind::match_tuple(spec, args, kwargs, none_given);
  return bind::make_instance_of<CellObject>(type, 0);
}

// Returns the callback's result, or a null Ref when the callback raised, with the Python error
// left set.
Ref call(PyObject* callback) { return Ref::steal(PyObject_CallNoArgs(callback)); }

Ref cell_shared(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [callback] = match<1>(kShared, args, nargs, kwnames);
  // The borrow lives until the function returns, so the callback runs while the cell is
  // shared-borrowed; setting value from inside the callback meets the held flag.
  bind::SharedBorrow borrow(bind::instance<CellObject>(self, cell_class).flag);
  return call(callback);
}

Ref cell_exclusive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [callback] = match<1>(kExclusive, args, nargs, kwnames);
  // Works like shared, except that the exclusive borrow also conflicts with a callback that only
  // reads value.
  bind::ExclusiveBorrow borrow(bind::instance<CellObject>(self, cell_class).flag);
  return call(callback);
}

// The value doubles as the length; 13 is unlucky and breaks a contract, to reach the guard
// forms that return integers.
std::uint64_t checked_value(PyObject* self) {
  auto& cell = bind::instance<CellObject>(self, cell_class);
  bind::SharedBorrow borrow(cell.flag);
  // Value 13 fails while the shared borrow is still held.
  if (cell.value == 13) zelvorin::contract_failure("unlucky value");
  return static_cast<std::uint64_t>(cell.value);
}

// The length of a cell is its value: value 5 gives len 5, and value 13 breaks the contract.
Py_ssize_t cell_len(PyObject* self) { return static_cast<Py_ssize_t>(checked_value(self)); }
// Truth is value != 0, so a new cell is falsy.
bool cell_bool(PyObject* self) { return checked_value(self) != 0; }
// Unlike len and bool, reading value never breaks the contract, even at 13.
Ref cell_value(PyObject* self) {
  auto& cell = bind::instance<CellObject>(self, cell_class);
  bind::SharedBorrow borrow(cell.flag);
  return bind::to_py(static_cast<std::uint64_t>(cell.value));
}
void set_cell_value(PyObject* self, PyObject* value) {
  auto& cell = bind::instance<CellObject>(self, cell_class);
  auto converted = bind::with_arg_name("value", [&] { return bind::to_u64(value); });  // converted first,
  bind::ExclusiveBorrow borrow(cell.flag);                                              // then borrowed
  cell.value = static_cast<int>(converted);
}

// value is a read-write property whose setter takes an exclusive borrow.
const bind::PropertyDef kCellProperties[] = {
    {"value", bind::getter_entry<cell_value>, bind::setter_entry<set_cell_value>},
};

const bind::MethodDef kCellMethods[] = {
    {{"shared", bind::as_cfunction(bind::fastcall_entry<cell_shared>), bind::kFastcall,
      ZV_DOCSTRING("shared($self, callback)", "")}},
    {{"exclusive", bind::as_cfunction(bind::fastcall_entry<cell_exclusive>), bind::kFastcall,
      ZV_DOCSTRING("exclusive($self, callback)", "")}},
};

// Unlike Fragile and Explosive, Cell sets a constructor and fills the length, truth, method and
// property slots.
const bind::ClassDef cell_class{
    .name = "Cell",
    .docstring = ZV_DOCSTRING("Cell()", ""),
    .basicsize = sizeof(CellObject),
    .dealloc = bind::dealloc<CellObject>,
    .constructor = bind::constructor_entry<cell_new>,
    .length = bind::length_entry<cell_len>,
    .boolean = bind::bool_entry<cell_bool>,
    .methods = kCellMethods,
    .properties = kCellProperties,
};

// ---- Releasing the interpreter lock --------------------------------------------------

std::atomic<bool> signal_flag{false};

Ref set_signal(PyObject*) {
  // An atomic store, read by the waiting thread while it does not hold the interpreter lock.
  signal_flag = true;
  return none();
}

// Waits (without the lock) until another Python thread calls set_signal(); True when it did
// within ten seconds. A thread that kept the lock here would make that impossible.
Ref wait_for_signal_without_gil(PyObject*) {
  // Cleared first, so a set_signal call made before this one does not count.
  signal_flag = false;
  bool seen = bind::without_gil([] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!signal_flag.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Polls every millisecond; since signal_flag is atomic, the read across threads needs no
      // lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  });
  return bind::to_py_bool(seen);
}

// Builds a fastcall table entry for a body with the (self, args, nargs, kwnames) signature; the
// template parameter gives each body its own fastcall_entry instantiation.
template <Ref (*Body)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
bind::FunctionDef fastcall(const char* name, const char* doc) {
  return {{name, bind::as_cfunction(bind::fastcall_entry<Body>), bind::kFastcall, doc}};
}

// The same for bodies that take only self, registered with METH_NOARGS and no docstring.
template <Ref (*Body)(PyObject*)>
bind::FunctionDef noargs(const char* name) {
  return {{name, bind::as_cfunction(bind::noargs_entry<Body>), METH_NOARGS, nullptr}};
}

// The hooks defined in this file; the functions from the other hook files are appended in
// registrations().
const bind::FunctionDef kFunctions[] = {
    fastcall<contract_failure>("contract_failure", ZV_DOCSTRING("contract_failure(message)", "")),
    noargs<contract_failure_without_gil>("contract_failure_without_gil"),
    noargs<allocation_failure>("allocation_failure"),
    noargs<make_fragile>("make_fragile"),
    noargs<make_explosive>("make_explosive"),
    noargs<explosive_balance>("explosive_balance"),
    fastcall<allocate_doubles>("allocate_doubles", ZV_DOCSTRING("allocate_doubles(count)", "")),
    fastcall<probe>("probe", ZV_DOCSTRING("probe(a, b=None, *, c, d=None)", "")),
    fastcall<projected_point>("projected_point", nullptr),
    fastcall<to_u64>("to_u64", ZV_DOCSTRING("to_u64(value)", "")),
    fastcall<to_f64>("to_f64", ZV_DOCSTRING("to_f64(value)", "")),
    fastcall<to_str>("to_str", ZV_DOCSTRING("to_str(value)", "")),
    noargs<set_signal>("set_signal"),
    noargs<wait_for_signal_without_gil>("wait_for_signal_without_gil"),
};

// The order is: this file's functions, the other files' functions, Cell and Explosive, the
// declared-member functions, counter_class, then the module's NavigatorConfig class.
std::vector<bind::ModuleEntry> registrations() {
  std::vector<bind::ModuleEntry> out;
  for (const bind::FunctionDef& f : kFunctions) out.push_back(bind::entry(f));
  for (const bind::FunctionDef* f : {&config_roundtrip_function, &default_config_function, &sample_roundtrip_function,
                                     &make_result_function, &embedded_results_function,
                                     &navigate_function, &hold_config_function, &extract_embedding_function,
                                     &extract_embedding_batch_function, &parse_radial_function,
                                     &check_query_dimension_function, &pipeline_points_function,
                                     &similar_answer_function}) {
    out.push_back(bind::entry(*f));
  }
  out.push_back(bind::entry(cell_class));
  out.push_back(bind::entry(explosive_class));
  for (const bind::FunctionDef* f : {&defaults_function, &poke_function, &module_stub_function, &defaults_stub_function}) {
    out.push_back(bind::entry(*f));
  }
  out.push_back(bind::entry(counter_class));
  // The module's own class, built again in this companion: its instances are the ones the
  // navigator hooks accept, since a class is a different type object in each extension.
  out.push_back(bind::entry(python::navigator_config_class));
  return out;
}

// Built once during static initialisation, so every run of exec reuses the same entries.
const std::vector<bind::ModuleEntry> kRegistrations = registrations();

// The Py_mod_exec callback; it returns the status from exec_module, which adds every entry to the
// new module.
int exec(PyObject* module) { return bind::exec_module(module, kRegistrations); }

// Multi-phase initialisation: exec adds the entries, and on interpreters that have the Py_mod_gil
// slot the module also declares it does not need the GIL.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// The module has no per-module state (size 0) and no methods table; everything is added by exec.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_zelvorin_testhooks", "", 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace zelvorin::testhooks

// The symbol must be PyInit_ followed by the module name _zelvorin_testhooks, which is why it
// contains a double underscore.
PyMODINIT_FUNC PyInit__zelvorin_testhooks(void) { return PyModuleDef_Init(&zelvorin::testhooks::module_def); }
