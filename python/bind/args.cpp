/*
 * Matches a Python call's arguments against an ArgSpec, filling out with one slot per parameter,
 * positional parameters first and keyword-only ones after; each slot holds the passed object, or
 * nullptr when that argument is absent. Both entry points, one for the vectorcall layout and one
 * for a tuple and dict, run the same three steps: place the positional arguments, place each
 * keyword by name, then check that every required slot is filled. Failures raise type errors
 * naming the callable, and the slots hold the caller's pointers without taking references.
 */
#include "python/bind/args.hpp"

#include <string>
#include <vector>

#include "python/bind/error.hpp"
#include "support/format.hpp"

namespace zelvorin::bind {
namespace {

// Gives "Class.member()", or "member()" when the spec has no class name.
std::string display_name(const ArgSpec& spec) {
  std::string name;
  if (spec.class_name != nullptr) {
    name += spec.class_name;
    name += '.';
  }
  name += spec.member;
  name += "()";
  return name;
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// With every positional parameter required the count is exact, e.g. "f() takes 2 positional
// arguments but 3 were given"; otherwise it gives the range, e.g. "from 1 to 2".
[[noreturn]] void too_many_positional(const ArgSpec& spec, std::size_t given) {
  std::size_t required = 0;
  for (const Param& p : spec.positional) required += p.required ? 1 : 0;
  const char* verb = given == 1 ? "was" : "were";
  if (required == spec.positional.size()) {
    raise_type_error(text::format("{} takes {} positional arguments but {} {} given", display_name(spec),
                                  spec.positional.size(), given, verb));
  }
  raise_type_error(text::format("{} takes from {} to {} positional arguments but {} {} given",
                                display_name(spec), required, spec.positional.size(), given, verb));
}

[[noreturn]] void missing(const ArgSpec& spec, const std::vector<const char*>& names, const char* kind) {
  raise_type_error(text::format("{} missing {} required {} {}: {}", display_name(spec), names.size(), kind,
                                names.size() == 1 ? "argument" : "arguments", quoted_list(names)));
}

// Every slot, keyword-only ones included, is reset here, so the keyword pass and the required
// check can treat nullptr as not given.
void fill_positional(const ArgSpec& spec, PyObject* const* args, std::size_t nargs, std::span<PyObject*> out) {
  if (nargs > spec.positional.size()) too_many_positional(spec, nargs);
  for (std::size_t i = 0; i < spec.size(); ++i) out[i] = i < nargs ? args[i] : nullptr;
}

// The keyword's own str goes into the message, so a name that UTF-8 cannot hold (a lone
// surrogate) or one with a NUL in it is shown whole.
[[noreturn]] void keyword_error(const ArgSpec& spec, const char* complaint, PyObject* name) {
  PyErr_Format(PyExc_TypeError, "%s got %s '%U'", display_name(spec).c_str(), complaint, name);
  throw_python_error();
}

void fill_keyword(const ArgSpec& spec, PyObject* name, PyObject* value, std::size_t nargs,
                  std::span<PyObject*> out) {
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const Param& p = i < spec.positional.size() ? spec.positional[i] : spec.keyword_only[i - spec.positional.size()];
    // Parameter names are ASCII; the comparison neither encodes the keyword nor raises.
    if (PyUnicode_CompareWithASCIIString(name, p.name) != 0) continue;
    // A slot below nargs already holds a positional argument, so naming it again by keyword is
    // refused.
    if (i < nargs) keyword_error(spec, "multiple values for argument", name);
    out[i] = value;
    return;
  }
  keyword_error(spec, "an unexpected keyword argument", name);
}

void check_required(const ArgSpec& spec, std::span<PyObject*> out) {
  std::vector<const char*> absent;
  for (std::size_t i = 0; i < spec.positional.size(); ++i) {
    if (spec.positional[i].required && out[i] == nullptr) absent.push_back(spec.positional[i].name);
  }
  // missing does not return, so positional gaps are reported alone and absent is still empty when
  // the keyword-only check starts.
  if (!absent.empty()) missing(spec, absent, "positional");
  for (std::size_t i = 0; i < spec.keyword_only.size(); ++i) {
    if (spec.keyword_only[i].required && out[spec.positional.size() + i] == nullptr) {
      absent.push_back(spec.keyword_only[i].name);
    }
  }
  if (!absent.empty()) missing(spec, absent, "keyword");
}

}  // namespace

void match_fastcall(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    std::span<PyObject*> out) {
  // PyVectorcall_NARGS drops the offset flag bit from nargsf, leaving the positional count.
  auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  fill_positional(spec, args, nargs, out);
  if (kwnames != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
      // In the vectorcall layout the keyword values follow the positional ones in args, in kwnames
      // order.
      fill_keyword(spec, PyTuple_GET_ITEM(kwnames, k), args[nargs + static_cast<std::size_t>(k)], nargs, out);
    }
  }
  check_required(spec, out);
}

void match_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  auto nargs = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  fill_positional(spec, &PyTuple_GET_ITEM(args, 0), nargs, out);
  if (kwargs != nullptr) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) fill_keyword(spec, key, value, nargs, out);
  }
  check_required(spec, out);
}

}  // namespace zelvorin::bind
