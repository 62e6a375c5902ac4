/*
 * Dots one probe with each of count rows stored back to back, row j starting at j × probe size,
 * into out[j].
 */
#include "embed/vector_ops.hpp"

#include "support/contract.hpp"

namespace zelvorin::embed::vec {

void dot_many(std::span<const double> probe, std::span<const double> rows, std::size_t count, std::span<double> out) {
  const std::size_t d = probe.size();
  require(rows.size() >= count * d && out.size() >= count, "dot_many: rows or output too short");
  const double* p = probe.data();
  std::size_t j = 0;
  // Four rows per pass reuse each probe value; leftover rows go one by one.
  for (; j + 4 <= count; j += 4) {
    const double* r0 = rows.data() + j * d;
    const double* r1 = r0 + d;
    const double* r2 = r1 + d;
    const double* r3 = r2 + d;
    // -0.0 + x equals x for every x, zeros included.
    double s0 = -0.0, s1 = -0.0, s2 = -0.0, s3 = -0.0;
    for (std::size_t t = 0; t < d; ++t) {
      s0 += p[t] * r0[t];
      s1 += p[t] * r1[t];
      s2 += p[t] * r2[t];
      s3 += p[t] * r3[t];
    }
    out[j] = s0;
    out[j + 1] = s1;
    out[j + 2] = s2;
    out[j + 3] = s3;
  }
  for (; j < count; ++j) out[j] = dot(probe, rows.subspan(j * d, d));
}

}  // namespace zelvorin::embed::vec
