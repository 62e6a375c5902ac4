#include "python/testhooks/declared.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "python/bind/declare.hpp"
#include "python/bind/stub.hpp"
#include "python/registrations.hpp"

namespace zelvorin::testhooks {

// A counter with mutable state: its objects carry a borrow flag.
struct Counter {
  std::uint64_t value = 0;
};

}  // namespace zelvorin::testhooks

namespace zelvorin::bind {
template <>
struct Bound<testhooks::Counter> : BoundClass<BorrowedObject<testhooks::Counter>, testhooks::counter_class> {};
}  // namespace zelvorin::bind

namespace zelvorin::testhooks {
namespace {

using bind::keyword;
using bind::Lock;
using bind::none;
using bind::optional;
using bind::Ref;
using bind::required;

Counter new_counter(std::uint64_t start) { return {start}; }

// Exclusive borrow (the receiver is not const).
std::uint64_t add(Counter& c, std::uint64_t amount) { return c.value += amount; }

// Calls back into Python while the receiver is borrowed, shared or exclusive.
Ref call_shared(const Counter&, PyObject* callback) { return Ref::steal(PyObject_CallNoArgs(callback)); }
Ref call_exclusive(Counter&, PyObject* callback) { return Ref::steal(PyObject_CallNoArgs(callback)); }

// Runs without the interpreter lock: waits until poke() is called from another Python thread,
// which could not happen if the lock were kept. True when it came within ten seconds.
std::atomic<bool> poked{false};
bool wait_for_poke(const Counter&) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!poked.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  poked = false;
  return true;
}
void poke() { poked = true; }

std::uint64_t twice(std::uint64_t n) { return 2 * n; }
Counter from_text(std::string text) { return {std::stoull(text)}; }

std::uint64_t counter_value(const Counter& c) { return c.value; }
std::string counter_text(const Counter& c) { return "Counter(" + std::to_string(c.value) + ")"; }
bool counter_truth(const Counter& c) { return c.value != 0; }

// defaults(a, b=5, *, c=None, d="x", e=0.5, f=True, g): what each parameter received.
Ref defaults(std::uint64_t a, std::uint64_t b, std::optional<double> c, std::string d, double e, PyObject* f,
             PyObject* g) {
  Ref c_object = bind::Py<std::optional<double>>::to(c);
  return Ref::steal(Py_BuildValue("(KKOsdOO)", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                                  c_object.get(), d.c_str(), e, f, g));
}

std::string module_stub() { return bind::module_stub(python::module_registrations()); }

// The stub text of `defaults`, to see how defaults are rendered there.
std::string defaults_stub();

}  // namespace

const bind::ClassDef counter_class = bind::ClassBuilder<Counter>("Counter")
                                         .constructor<&new_counter>({optional("start", 0)})
                                         .method<&add>("add", {required("amount")})
                                         .method<&call_shared>("call_shared", {required("callback")})
                                         .method<&call_exclusive>("call_exclusive", {required("callback")})
                                         .method<&wait_for_poke, Lock::Release>("wait_for_poke")
                                         .static_method<&twice>("twice", {required("n")})
                                         .class_method<&from_text>("from_text", {required("text")})
                                         .property<&counter_value>("value")
                                         .repr<&counter_text>()
                                         .length<&counter_value>()
                                         .boolean<&counter_truth>()
                                         .build();

const bind::FunctionDef defaults_function = bind::function<&defaults>(
    "defaults", {required("a"), optional("b", 5), keyword("c", none), keyword("d", "x"), keyword("e", 0.5),
                 keyword("f", true), keyword("g")});
const bind::FunctionDef poke_function = bind::function<&poke>("poke");
const bind::FunctionDef module_stub_function = bind::function<&module_stub>("module_stub");
const bind::FunctionDef defaults_stub_function = bind::function<&defaults_stub>("defaults_stub");

namespace {
std::string defaults_stub() { return defaults_function.stub.compose(); }
}  // namespace

}  // namespace zelvorin::testhooks
