#pragma once
// Instance methods called through their class: the receiver is checked with the module's own
// message before the interpreter sees the call.

#include "python/bind/python.hpp"

namespace zelvorin::bind {

// Replaces every plain instance method in the dict of `type` (just created, not yet seen by any
// other code) by a descriptor that checks the receiver of unbound calls and then calls the
// interpreter's own descriptor, which it keeps. Reached through an instance it gives the usual
// bound builtin method. `class_name` names the class in the message and outlives the type.
// Returns false with the interpreter's error set when it fails.
bool check_receivers_of_methods(PyTypeObject* type, const char* class_name);

}  // namespace zelvorin::bind
