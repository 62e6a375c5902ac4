#pragma once
// Lists of library records made into lists of value-class records.

#include <iterator>
#include <type_traits>
#include <vector>

namespace zelvorin::python {

// Each record converted by `convert` (a value class's `from_embed`, say), in the list's order.
template <class Records, class Convert>
auto convert_all(const Records& records, Convert convert) {
  std::vector<std::remove_cvref_t<decltype(convert(*std::begin(records)))>> out;
  out.reserve(std::size(records));
  for (const auto& record : records) out.push_back(convert(record));
  return out;
}

}  // namespace zelvorin::python
