#include "embed/linalg/dot.hpp"

#include "support/contract.hpp"

namespace zelvorin::embed::linalg {

namespace {

// Four sums side by side, each in index order from negative zero.
void dot4(const double* p, std::size_t d, const double* r0, const double* r1, const double* r2, const double* r3,
          double* out) {
  double s0 = -0.0, s1 = -0.0, s2 = -0.0, s3 = -0.0;
  for (std::size_t t = 0; t < d; ++t) {
    s0 += p[t] * r0[t];
    s1 += p[t] * r1[t];
    s2 += p[t] * r2[t];
    s3 += p[t] * r3[t];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

}  // namespace

std::array<double, 2> dot_pair(std::span<const double> probe, std::span<const double> a, std::span<const double> b) {
  require(a.size() == probe.size() && b.size() == probe.size(), "dot_pair: lengths do not match");
  // Four chains hide the additions' latency no worse than two; the spare pair repeats the first.
  double out[4];
  dot4(probe.data(), probe.size(), a.data(), b.data(), a.data(), b.data(), out);
  return {out[0], out[1]};
}

void dot_many(std::span<const double> probe, std::span<const double> rows, std::size_t count, std::span<double> out) {
  const std::size_t d = probe.size();
  require(rows.size() >= count * d && out.size() >= count, "dot_many: rows or output too short");
  const double* base = rows.data();
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    dot4(probe.data(), d, base + j * d, base + (j + 1) * d, base + (j + 2) * d, base + (j + 3) * d, &out[j]);
  }
  for (; j < count; ++j) out[j] = dot(probe, rows.subspan(j * d, d));
}

void dot_picked(std::span<const double> probe, std::span<const double> rows, std::span<const std::size_t> picked,
                std::span<double> out) {
  const std::size_t d = probe.size();
  require(out.size() >= picked.size(), "dot_picked: output too short");
  for (std::size_t i : picked) {
    if (d != 0 && i >= rows.size() / d) contract_failure("dot_picked: row out of range");
  }
  const double* base = rows.data();
  std::size_t h = 0;
  for (; h + 4 <= picked.size(); h += 4) {
    dot4(probe.data(), d, base + picked[h] * d, base + picked[h + 1] * d, base + picked[h + 2] * d,
         base + picked[h + 3] * d, &out[h]);
  }
  for (; h < picked.size(); ++h) out[h] = dot(probe, rows.subspan(picked[h] * d, d));
}

}  // namespace zelvorin::embed::linalg
