/*
 * Round-trips records through their dict forms so tests can check both directions. A
 * PipelineConfig goes through python::config_from_dict and config_to_dict. A local Sample record
 * goes through the generic record_from_dict and record_to_dict, which are driven by its
 * describe(). Both round-trip functions match their single argument by hand through
 * match_fastcall, and a failed read becomes a ValueError carrying the reader's error text.
 */
#include "python/testhooks/records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bind/args.hpp"
#include "python/bind/class.hpp"
#include "python/bind/record_dict.hpp"
#include "python/config_dict.hpp"

namespace zelvorin::testhooks {

// A record with every field kind the dict forms support, and required fields.
enum class Shade { Dark, Light };
// Gives the dict form of Shade the names "Dark" and "Light", listed in the same order as the
// enumerators.
constexpr auto describe(record::Tag<Shade>) { return record::variants<Shade>("Shade", {"Dark", "Light"}); }

struct Sample {
  std::string id;
  std::uint8_t degree = 0;
  std::optional<double> lift;
  std::vector<std::pair<std::uint64_t, double>> features;
  Shade shade = Shade::Dark;
  bool flag = false;
  std::int32_t offset = 0;
};
// id, degree and features are declared with record::required, and the other four with
// record::field. Together the seven fields cover a string, small and signed integers, an optional,
// a list of pairs, an enum and a bool.
constexpr auto describe(record::Tag<Sample>) {
  return record::fields("Sample", record::required("id", &Sample::id), record::required("degree", &Sample::degree),
                        record::field("lift", &Sample::lift), record::required("features", &Sample::features),
                        record::field("shade", &Sample::shade), record::field("flag", &Sample::flag),
                        record::field("offset", &Sample::offset));
}

namespace {

using bind::Ref;

// One required parameter named "value", shared by both round-trip specs.
constexpr bind::Param kValue[] = {{"value", true}};

// Returns the object bound to "value" once match_fastcall has filled the one slot.
PyObject* single_argument(const bind::ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> slots{};
  bind::match_fastcall(spec, args, nargs, kwnames, slots);
  return slots[0];
}

constexpr bind::ArgSpec kConfigRoundtrip{nullptr, "config_roundtrip", kValue};

Ref config_roundtrip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto config = python::config_from_dict(single_argument(kConfigRoundtrip, args, nargs, kwnames));
  // The reader's error text is appended after the fixed prefix, so the message reads "invalid
  // PipelineConfig dict: " followed by that text.
  if (!config) bind::raise_with_text(PyExc_ValueError, "invalid PipelineConfig dict: ", config.error().get());
  return python::config_to_dict(*config);
}

// The dict form of a default-constructed PipelineConfig, for tests that compare against the
// defaults.
Ref default_config(PyObject*) { return python::config_to_dict(pipeline::PipelineConfig{}); }

constexpr bind::ArgSpec kSampleRoundtrip{nullptr, "sample_roundtrip", kValue};

Ref sample_roundtrip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto sample = bind::record_from_dict<Sample>(single_argument(kSampleRoundtrip, args, nargs, kwnames));
  // The prefix is empty, so the message is the record reader's error text alone.
  if (!sample) bind::raise_with_text(PyExc_ValueError, "", sample.error().get());
  return bind::record_to_dict(*sample);
}

}  // namespace

// Registered by hand with the fastcall entry, unlike the functions declared through
// bind::function.
const bind::FunctionDef config_roundtrip_function{{"config_roundtrip",
                                                   bind::as_cfunction(bind::fastcall_entry<config_roundtrip>),
                                                   bind::kFastcall, ZV_DOCSTRING("config_roundtrip(value)", "")}};
// Takes no arguments, so it uses METH_NOARGS and has no docstring.
const bind::FunctionDef default_config_function{
    {"default_config", bind::as_cfunction(bind::noargs_entry<default_config>), METH_NOARGS, nullptr}};
const bind::FunctionDef sample_roundtrip_function{{"sample_roundtrip",
                                                   bind::as_cfunction(bind::fastcall_entry<sample_roundtrip>),
                                                   bind::kFastcall, ZV_DOCSTRING("sample_roundtrip(value)", "")}};

}  // namespace zelvorin::testhooks
