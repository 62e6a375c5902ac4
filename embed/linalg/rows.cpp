#include "embed/linalg/rows.hpp"

namespace zelvorin::embed::linalg {

std::optional<std::size_t> first_row_not_of_length(std::span<const std::vector<double>> rows, std::size_t length) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != length) return i;
  }
  return std::nullopt;
}

std::expected<void, ProjectionError> check_row_lengths(std::span<const std::vector<double>> rows, std::size_t length) {
  if (const auto i = first_row_not_of_length(rows, length)) {
    return std::unexpected(ProjectionError::inconsistent_dimension(*i, length, rows[*i].size()));
  }
  return {};
}

}  // namespace zelvorin::embed::linalg
