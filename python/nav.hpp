#pragma once
// NavigatorConfig, the navigator's settings as a mutable Python class, and run_navigator.

#include "pipeline/navigator/navigator.hpp"
#include "pipeline/pipeline.hpp"
#include "python/bind/types.hpp"
#include "python/reports.hpp"

namespace zelvorin::python {

extern const bind::ClassDef navigator_config_class;
extern const bind::FunctionDef run_navigator_function;

// The navigator's report on a built pipeline, in its Python form. The analyses run with the
// interpreter lock held, as the module's other report and export calls do, so a large sample
// count chosen by the caller keeps every other Python thread waiting meanwhile.
NavigatorReport navigate(const pipeline::Pipeline& pipeline, const pipeline::navigator::NavigatorConfig& config);

}  // namespace zelvorin::python

namespace zelvorin::bind {

// The settings are written through properties, so the objects carry a borrow flag.
template <>
struct Bound<pipeline::navigator::NavigatorConfig>
    : BoundClass<BorrowedObject<pipeline::navigator::NavigatorConfig>, python::navigator_config_class> {};

}  // namespace zelvorin::bind
