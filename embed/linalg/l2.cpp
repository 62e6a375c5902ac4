/*
 * Lengths and unit copies of rows built on core::RowLength: a length is taken once, by
 * core::row_length or four rows together in l2_norms, and then handed to l2_normalize_with. That
 * function chooses among the first axis, core's division at the row's own scale and a plain
 * element-wise quotient. l2_norm, l2_normalize and l2_normalize_into only wrap these steps.
 */
#include "embed/linalg/l2.hpp"

#include "core/constants.hpp"
#include "embed/linalg/simd_clones.hpp"
#include "support/contract.hpp"

namespace zelvorin::embed::linalg {

double l2_norm(std::span<const double> v) { return core::row_length(v).value(); }

std::vector<double> l2_normalize(std::span<const double> v) {
  std::vector<double> out(v.size(), 0.0);
  l2_normalize_into(v, out);
  return out;
}

void l2_norms(std::span<const std::vector<double>> rows, std::size_t first, std::size_t last, core::RowLength* lengths) {
  std::size_t i = first;
  // Grouping stops at the first group of four whose lengths differ; from there every remaining
  // row, equal in length or not, goes through the one-row loop below.
  for (; i + 4 <= last; i += 4) {
    const std::vector<double>& a = rows[i];
    const std::vector<double>& b = rows[i + 1];
    const std::vector<double>& c = rows[i + 2];
    const std::vector<double>& d = rows[i + 3];
    const std::size_t len = a.size();
    if (b.size() != len || c.size() != len || d.size() != len) break;
    // Each chain starts from negative zero and adds its own squares in index order, so
    // interleaving four rows changes no sum's order.
    double sa = -0.0, sb = -0.0, sc = -0.0, sd = -0.0;
    for (std::size_t j = 0; j < len; ++j) {
      sa += a[j] * a[j], sb += b[j] * b[j], sc += c[j] * c[j], sd += d[j] * d[j];
    }
    core::RowLength* out = lengths + (i - first);
    out[0] = core::row_length_from_sum(a, sa), out[1] = core::row_length_from_sum(b, sb);
    out[2] = core::row_length_from_sum(c, sc), out[3] = core::row_length_from_sum(d, sd);
  }
  for (; i < last; ++i) lengths[i - first] = core::row_length(rows[i]);
}

void l2_normalize_into(std::span<const double> v, std::span<double> out) {
  l2_normalize_with(v, core::row_length(v), out);
}

namespace {

// out = v / norm element by element: exact quotients, so the vector width does not show.
ZELVORIN_SIMD_CLONES
void divide(const double* v, std::size_t size, double norm, double* out) {
  for (std::size_t i = 0; i < size; ++i) out[i] = v[i] / norm;
}

}  // namespace

void l2_normalize_with(std::span<const double> v, const core::RowLength& length, std::span<double> out) {
  require(out.size() == v.size(), "normalised copy needs the length of its input");
  // The check above makes out empty too, so there is nothing to write.
  if (v.empty()) return;
  // Judged by the true length: a row whose squares underflow is near zero like any short row.
  if (length.near_zero()) {
    out[0] = 1.0;
    for (std::size_t i = 1; i < out.size(); ++i) out[i] = 0.0;
    return;
  }
  // A length measured at the row's own scale is divided by core at that scale, so a row whose
  // squares overflow keeps its direction.
  if (length.rescaled()) {
    core::divide_by_length(v, length, out);
    return;
  }
  divide(v.data(), v.size(), length.scaled, out.data());
}

}  // namespace zelvorin::embed::linalg
