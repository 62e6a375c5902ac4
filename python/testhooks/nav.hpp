#pragma once
// Test hooks for the navigator bindings, which need a pipeline that Python cannot build yet.

#include "python/bind/table.hpp"

namespace zelvorin::testhooks {

// navigate(categories, embeddings, *, config=None): builds a pipeline from the labels and
// embedding rows and returns run_navigator's report for it. The config is an instance of this
// companion's NavigatorConfig (the same class table as the module's, another type object).
extern const bind::FunctionDef navigate_function;
// hold_config(config, callback): calls callback() while holding a shared borrow of config.
extern const bind::FunctionDef hold_config_function;

}  // namespace zelvorin::testhooks
