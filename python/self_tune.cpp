/*
 * Exposes one function, run_self_tune, to Python. It reads the concept list and three optional
 * dicts into native records, checks the weights, and then runs the self-tune loop without the GIL,
 * with an embed closure fixed to the synthetic embedder and the caller's seed. The tuned corpus
 * comes back as a list of per-concept dicts. The report is flattened by flat_dict, which splices
 * nested records into their parent's keys. The function returns both as a 2-tuple.
 */
#include "python/self_tune.hpp"

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/declare.hpp"
#include "python/bind/error.hpp"
#include "python/bind/record_dict.hpp"
#include "python/config_dict.hpp"
#include "tuning/quality/corpus_quality.hpp"
#include "tuning/self_tune/self_tune.hpp"

namespace zelvorin::python {

namespace {

using bind::Ref;
using corpus_quality::CorpusQuality;
using corpus_quality::CorpusQualityWeights;
using self_tune::ConceptRecord;
using self_tune::SelfTuneConfig;

// This forward declaration is needed because flat_value and flat_dict call each other: a list
// field of records leads back into flat_dict for each element.
template <record::Record T>
Ref flat_dict(const T& value);

// True only for std::vector of a record type. A vector of non-record values takes the
// record_dict::write_value path instead.
template <class M>
inline constexpr bool is_record_list_v = false;
template <record::Record T>
inline constexpr bool is_record_list_v<std::vector<T>> = true;

// A list of records is written record by record in the flat form; anything else as its dict form.
template <class M>
Ref flat_value(const M& value) {
  // For example, the report's iterations list becomes a list of flat dicts, one per iteration,
  // rather than nested dicts.
  if constexpr (is_record_list_v<M>) {
    Ref list = Ref::steal(PyList_New(0));
    for (const auto& item : value) {
      Ref written = flat_dict(item);
      // A failed append turns the pending Python error into a C++ exception, so the partially
      // built list is never returned.
      if (PyList_Append(list.get(), written.get()) < 0) bind::throw_python_error();
    }
    return list;
  } else {
    return bind::record_dict::write_value(value);
  }
}

// A record's dict with its own plain fields first, in declaration order, then the fields of
// each nested record spliced in: an iteration's breakdown reads as five more keys.
template <record::Record T>
Ref flat_dict(const T& value) {
  Ref dict = Ref::steal(PyDict_New());
  // PyDict_SetItem does not steal references, so key and item keep ownership of their own objects.
  // A repeated name replaces the earlier value but keeps that earlier key's position.
  auto set = [&](std::string_view name, Ref item) {
    Ref key = bind::to_py(name);
    if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) bind::throw_python_error();
  };
  // First pass: only fields whose type is not a record, so the record's own plain fields come
  // first in the dict, in declaration order.
  record::for_each_field<T>([&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::value_type;
    if constexpr (!record::Record<M>) set(field.name, flat_value(field.get(value)));
  });
  // Second pass: each record-typed field adds its inner fields at the top level, under the inner
  // names only. The splice goes one level deep: an inner field that is itself a record goes
  // through flat_value, which writes it as a nested dict.
  record::for_each_field<T>([&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::value_type;
    if constexpr (record::Record<M>) {
      record::for_each_field<M>([&](const auto& inner) { set(inner.name, flat_value(inner.get(field.get(value)))); });
    }
  });
  return dict;
}

template <record::Record T>
T record_or_default(PyObject* object, const char* prefix) {
  // None means the record's default-constructed values. Any other object must parse as a dict, and
  // a failure is raised with the given prefix.
  if (object == Py_None) return T{};
  return bind::record_from_dict_or_raise<T>(object, prefix);
}

Ref run_self_tune(PyObject* concepts_arg, PyObject* base_config_arg, PyObject* cfg_arg, PyObject* weights_arg,
                  std::uint64_t seed) {
  // Concepts are required, so there is no None branch. A malformed list raises with the "invalid
  // concepts list" prefix.
  std::vector<ConceptRecord> concepts = bind::read_or_raise(
      "invalid concepts list: ", [&] { return bind::record_dict::read_value<std::vector<ConceptRecord>>(concepts_arg); });
  // Without a dict, the loop uses a default-constructed PipelineConfig.
  pipeline::PipelineConfig base_config;
  if (base_config_arg != Py_None) {
    base_config = config_from_dict_or_raise(base_config_arg, "invalid base_config dict: ");
  }
  const SelfTuneConfig cfg = record_or_default<SelfTuneConfig>(cfg_arg, "invalid cfg dict: ");
  const CorpusQualityWeights weights = record_or_default<CorpusQualityWeights>(weights_arg, "invalid weights dict: ");
  // Bad weights raise ValueError before the GIL is released or any embedding runs.
  if (auto valid = weights.validate(); !valid) bind::raise_value_error("invalid weights: " + valid.error());

  // The loop touches no Python object: it runs on the native copies with the lock released.
  auto outcome = bind::without_gil([&] {
    // The scorer and the closure are built inside the GIL-free region, from native values only.
    const CorpusQuality scorer(weights);
    // The closure captures seed by value, so every embedding pass in one run uses the same seed.
    const self_tune::EmbedFn embed = [seed](std::span<const ConceptRecord> cs) {
      return self_tune::embed_concepts(cs, seed);
    };
    // concepts is moved into the loop and is not touched again. The tuned corpus comes back in
    // outcome->corpus.
    return self_tune::run_self_tune(std::move(concepts), embed, base_config, scorer, cfg);
  });
  // A failed loop becomes a ValueError carrying the loop's own message, and nothing is returned.
  if (!outcome) bind::raise_value_error(outcome.error());

  Ref tuned = bind::written_or_raise("failed to serialize tuned corpus: ", [&] {
    Ref list = Ref::steal(PyList_New(0));
    for (const ConceptRecord& c : outcome->corpus) {
      Ref written = bind::record_to_dict(c);
      if (PyList_Append(list.get(), written.get()) < 0) bind::throw_python_error();
    }
    return list;
  });
  // Unlike the corpus, the report is flattened: an iteration's breakdown record appears as extra
  // keys on that iteration's dict.
  Ref report = flat_dict(outcome->report);
  // PyTuple_Pack adds its own references to both items, so tuned and report still release theirs
  // normally.
  Ref pair = Ref::steal(PyTuple_Pack(2, tuned.get(), report.get()));
  return pair;
}

constexpr const char* kDoc =
    "Run one corpus self-tune loop and return the mutated corpus and report.\n"
    "\n"
    "Mirrors the standalone `zelvorin_embed::run_self_tune`, owning the\n"
    "embed closure (fixed to the deterministic synthetic embedder so the\n"
    "run is reproducible) rather than taking an arbitrary callback.\n"
    "\n"
    "Args:\n"
    "    concepts: List of concept dicts. Each must carry `label`,\n"
    "        `category`, `features` (list of `[axis, weight]` pairs),\n"
    "        `quality`, `axis_coherence`, `bridge_degree`,\n"
    "        `source_confidence`, `home_affinity`, and the optional\n"
    "        `source` / `openalex_id`.\n"
    "    base_config: Optional dict of PipelineConfig. Default:\n"
    "        PipelineConfig.default().\n"
    "    cfg: Optional dict of SelfTuneConfig (max_iterations,\n"
    "        plateau_epsilon, min_quality_to_keep, etc.). Any field may be\n"
    "        omitted. Default: SelfTuneConfig.default().\n"
    "    weights: Optional dict of CorpusQualityWeights (`w_evr`,\n"
    "        `w_bridge`, `w_curvature`, `w_balance`). Default:\n"
    "        0.30 / 0.30 / 0.20 / 0.20.\n"
    "    seed: Embed-noise seed for the deterministic synthetic embedder.\n"
    "        Default: 0xDEADBEEF.\n"
    "\n"
    "Returns:\n"
    "    Tuple `(concepts, report)` where `concepts` is the mutated\n"
    "    (possibly pruned) corpus as a list of dicts, and `report` is a\n"
    "    dict with `iterations` (each carrying the iteration counters plus\n"
    "    the five flattened breakdown sub-scores), `stopped_reason`\n"
    "    (`\"plateau\"`, `\"max_iterations\"`, or `\"prune_floor_hit\"`), and\n"
    "    `final_composite` (`float` or `None`).";

}  // namespace

using bind::elided;
using bind::none;
using bind::optional;
using bind::required;

// The parameter order matches run_self_tune's five arguments. The three optional dicts default to
// None, which sends each one down its default path. seed is elided with a fixed default.
const bind::FunctionDef run_self_tune_function = bind::function<&run_self_tune>(
    "run_self_tune",
    {required("concepts"), optional("base_config", none), optional("cfg", none), optional("weights", none),
     elided("seed", 3735928559)},
    kDoc, "tuple[typing.Any, dict]");

}  // namespace zelvorin::python
