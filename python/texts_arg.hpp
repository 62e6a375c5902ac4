#pragma once
// The argument type for a sequence of texts (categories, labels): every item must be a str, and a
// bare str is refused rather than read as a sequence of characters.

#include <string>
#include <vector>

#include "python/bind/types.hpp"
#include "python/embeddings.hpp"

namespace zelvorin::python {

struct Texts {
  std::vector<std::string> texts;
};

}  // namespace zelvorin::python

namespace zelvorin::bind {
template <>
struct Py<python::Texts> {
  static python::Texts from(PyObject* o) { return {python::embedding_args::extract_texts(o)}; }
  static std::string annotation() { return "typing.Sequence[builtins.str]"; }
};
}  // namespace zelvorin::bind
