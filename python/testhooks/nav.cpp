/*
 * Lets tests run the navigator on a pipeline built from plain Python lists, and call back into
 * Python while a config is held. navigate reads the labels and embedding rows through
 * read_sequence and builds a Pipeline from them. It then hands that pipeline to python::navigate
 * with the given NavigatorConfig, or a default one. hold_config does nothing but call the
 * callback.
 */
#include "python/testhooks/nav.hpp"

#include <optional>
#include <string>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/nav.hpp"

namespace zelvorin::testhooks {

namespace {

using bind::Ref;
using pipeline::navigator::NavigatorConfig;

// The items of a sequence, each read by `read`; a TypeError names the argument.
template <class T, class Read>
std::vector<T> read_sequence(const char* name, PyObject* sequence, Read read) {
  return bind::with_arg_name(name, [&] {
    // PySequence_Fast yields a list or tuple, copying other iterables, so items can be read by
    // index. When it fails it returns null with a TypeError already set, and throw_python_error
    // passes that error on.
    Ref fast = Ref::steal(PySequence_Fast(sequence, "expected a sequence"));
    if (!fast) bind::throw_python_error();
    std::vector<T> out;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(read(PySequence_Fast_GET_ITEM(fast.get(), i)));
    return out;
  });
}

python::NavigatorReport navigate(PyObject* categories, PyObject* embeddings, std::optional<NavigatorConfig> config) {
  auto labels = read_sequence<std::string>("categories", categories, bind::to_string);
  // Each row is itself read as a sequence of floats, so an error inside a row still names
  // "embeddings".
  auto rows = read_sequence<std::vector<double>>(
      "embeddings", embeddings, [](PyObject* row) { return read_sequence<double>("embeddings", row, bind::to_f64); });
  auto built = pipeline::Pipeline::create(std::move(labels), std::move(rows));
  // A failed build is reported as a ValueError with a fixed message, not the build's own error.
  if (!built) bind::raise_value_error("pipeline build failed");
  return python::navigate(*built, config.value_or(NavigatorConfig{}));
}

// The config argument is unused in the body; the result is whatever callback() returns.
Ref hold_config(const NavigatorConfig&, PyObject* callback) { return Ref::steal(PyObject_CallNoArgs(callback)); }

}  // namespace

const bind::FunctionDef navigate_function = bind::function<&navigate>(
    "navigate", {bind::required("categories"), bind::required("embeddings"), bind::keyword("config", bind::none)});
const bind::FunctionDef hold_config_function =
    bind::function<&hold_config>("hold_config", {bind::required("config"), bind::required("callback")});

}  // namespace zelvorin::testhooks
