#include "embed/linalg/dot.hpp"

#include <cstring>

#include "embed/linalg/simd_clones.hpp"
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

using V4 = double __attribute__((vector_size(32)));

inline void load4(V4& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// Lane j of `sum` takes probe[t..t+3] times row j's values t..t+3, one term after another: four
// values of each of four rows are turned so that each vector holds one column.
inline void add_columns(V4& sum, const double* p, std::size_t t, const double* const* r) {
  V4 a0, a1, a2, a3;
  load4(a0, r[0] + t), load4(a1, r[1] + t), load4(a2, r[2] + t), load4(a3, r[3] + t);
  const V4 even01 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6);
  const V4 odd01 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
  const V4 even23 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
  const V4 odd23 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
  sum += p[t] * __builtin_shufflevector(even01, even23, 0, 1, 4, 5);
  sum += p[t + 1] * __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5);
  sum += p[t + 2] * __builtin_shufflevector(even01, even23, 2, 3, 6, 7);
  sum += p[t + 3] * __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7);
}

// Eight sums, one per vector lane, each in index order from negative zero as dot4's are; two
// vectors of four lanes keep two chains of additions in flight. Eight rows read at once are more
// streams than the hardware prefetcher follows from a cold start, so the cache lines of the
// eight rows `ahead` are requested on the way.
ZELVORIN_SIMD_CLONES
void dot8(const double* p, std::size_t d, const double* const* r, const double* const* ahead, double* out) {
  V4 low = -0.0 - V4{};
  V4 high = low;
  std::size_t t = 0;
  for (; t + 4 <= d; t += 4) {
    if (t % 8 == 0) {
      for (int i = 0; i < 8; ++i) __builtin_prefetch(ahead[i] + t);
    }
    add_columns(low, p, t, r);
    add_columns(high, p, t, r + 4);
  }
  for (; t < d; ++t) {
    low += p[t] * V4{r[0][t], r[1][t], r[2][t], r[3][t]};
    high += p[t] * V4{r[4][t], r[5][t], r[6][t], r[7][t]};
  }
  std::memcpy(out, &low, sizeof low);
  std::memcpy(out + 4, &high, sizeof high);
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

void dot_each(std::span<const double> probe, std::span<const double* const> rows, std::span<double> out) {
  const std::size_t d = probe.size();
  require(out.size() >= rows.size(), "dot_each: output too short");
  std::size_t j = 0;
  for (; j + 8 <= rows.size(); j += 8) {
    const std::size_t ahead = j + 16 <= rows.size() ? j + 8 : j;
    dot8(probe.data(), d, &rows[j], &rows[ahead], &out[j]);
  }
  for (; j + 4 <= rows.size(); j += 4) dot4(probe.data(), d, rows[j], rows[j + 1], rows[j + 2], rows[j + 3], &out[j]);
  for (; j < rows.size(); ++j) out[j] = dot(probe, {rows[j], d});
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
