#include "core/spatial.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/synthetic.hpp"
#include "core/vec3.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"
#include "support/parallel.hpp"

namespace zelvorin::spatial {

using core::kNearZero;
using core::kPi;
using core::kTwoPi;

double cap_area(double half_angle) { return kTwoPi * (1 - std::cos(half_angle)); }

namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kOverlapFloor = 1e-15;
constexpr double kAdjacencyMargin = 0.05;
constexpr std::uint64_t kCoverageSeed = 0x123456789abcdef0ULL;
constexpr std::uint64_t kVoronoiSeed = 0xdeadbeefcafe1337ULL;
constexpr std::uint64_t kExclusivitySeed = 0xFEEDFACE00000001ULL;

using core::Vec3;

Vec3 direction(const SphericalPoint& p) { return Vec3(coords::unit_direction(p)); }

std::vector<Vec3> directions(std::span<const SphericalPoint> points) {
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const SphericalPoint& p : points) out.push_back(direction(p));
  return out;
}

// The product of L'Huilier's theorem for a triangle with sides x, y, z.
double lhuilier_product(double x, double y, double z) {
  double s = (x + y + z) / 2;
  return std::tan(s / 2) * std::tan((s - x) / 2) * std::tan((s - y) / 2) * std::tan((s - z) / 2);
}

double excess_of(const Vec3& a, const Vec3& b, const Vec3& c) {
  double p = lhuilier_product(core::angle_between(a, b), core::angle_between(b, c), core::angle_between(c, a));
  if (p < 0) return 0;
  return 4 * std::atan(std::sqrt(p));
}

// Area shared by caps whose union is the whole sphere: |A| + |B| - 4π. Rounding may push a
// zero-area band slightly negative.
double wrapping_intersection(double alpha, double beta) {
  return std::max(0.0, cap_area(alpha) + cap_area(beta) - kFourPi);
}

double intersection_area(const Vec3& a, double alpha, const Vec3& b, double beta) {
  double d = core::angle_between(a, b);
  if (d >= alpha + beta) return 0;
  if (alpha >= beta + d) return cap_area(beta);
  if (beta >= alpha + d) return cap_area(alpha);
  // Once the caps together reach round the sphere, each covers the other's complement and
  // the lens construction below no longer describes their intersection.
  if (alpha + beta + d >= kTwoPi) return wrapping_intersection(alpha, beta);
  if (std::abs(std::sin(d)) < 1e-15) {
    if (d < kPi / 2) return cap_area(std::min(alpha, beta));
    // Antipodal centres that only just fail the test above: the shared band is empty up to
    // rounding, not the smaller cap.
    return wrapping_intersection(alpha, beta);
  }
  double cos_d = std::cos(d), sin_d = std::sin(d);
  double cos_a = std::cos(alpha), cos_b = std::cos(beta);
  double gamma_a = std::acos(std::clamp((cos_b - cos_d * cos_a) / (sin_d * std::sin(alpha)), -1.0, 1.0));
  double gamma_b = std::acos(std::clamp((cos_a - cos_d * cos_b) / (sin_d * std::sin(beta)), -1.0, 1.0));
  double p = lhuilier_product(alpha, beta, d);
  double e = p >= 0 ? 4 * std::atan(std::sqrt(p)) : 0.0;  // NaN products count as 0 too
  return 2 * gamma_a * (1 - cos_a) + 2 * gamma_b * (1 - cos_b) - 2 * e;
}

// A uniformly distributed direction from two draws.
Vec3 sample_direction(core::Lcg64& rng) {
  double u1 = rng.next_f64();
  double u2 = rng.next_f64();
  double a = kTwoPi * u1;
  double z = 2 * u2 - 1;
  double h = std::sqrt(1 - z * z);
  return {h * std::cos(a), h * std::sin(a), z};
}

std::vector<double> cosines(std::span<const double> half_angles, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::cos(half_angles[i]);
  return out;
}

void require_half_angles(std::span<const double> half_angles, std::size_t caps) {
  if (half_angles.size() < caps) {
    contract_failure(text::format("half-angle index {} out of range: {} half-angles for {} caps",
                                  half_angles.size(), half_angles.size(), caps));
  }
}

bool use_pool(std::size_t n, detail::Execution execution) {
  return execution == detail::Execution::Auto && n >= kParallelThreshold;
}

// Lays rows of known sizes end to end in one output and lets fill(i, slots) write row i's
// slice. Only the output grows with the result: no row is held beside it, and the layout is
// fixed by the sizes, whichever thread fills a row.
template <class T, class Fill>
std::vector<T> fill_rows(const std::vector<std::size_t>& sizes, bool parallel, const Fill& fill) {
  std::vector<std::size_t> offsets(sizes.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    offsets[i] = total;
    total += sizes[i];
  }
  std::vector<T> out(total);
  zelvorin::parallel::for_each_index(sizes.size(), parallel,
                                     [&](std::size_t i) { fill(i, std::span<T>(out).subspan(offsets[i], sizes[i])); });
  return out;
}

// The sites found side by side, each neighbour stored once, in ascending order: it holds no more
// than the adjacencies themselves however many samples find them again.
class SiteAdjacency {
 public:
  explicit SiteAdjacency(std::size_t sites) : neighbours_(sites) {}

  void link(std::size_t a, std::size_t b) {
    insert(neighbours_[a], b);
    insert(neighbours_[b], a);
  }

  std::vector<std::size_t> take(std::size_t site) { return std::move(neighbours_[site]); }

 private:
  static void insert(std::vector<std::size_t>& list, std::size_t site) {
    auto at = std::lower_bound(list.begin(), list.end(), site);
    if (at == list.end() || *at != site) list.insert(at, site);
  }

  std::vector<std::vector<std::size_t>> neighbours_;
};

}  // namespace

double triangle_excess(const SphericalPoint& a, const SphericalPoint& b, const SphericalPoint& c) {
  return excess_of(direction(a), direction(b), direction(c));
}

double cap_intersection_area(const SphericalPoint& centre_a, double half_angle_a, const SphericalPoint& centre_b,
                             double half_angle_b) {
  return intersection_area(direction(centre_a), half_angle_a, direction(centre_b), half_angle_b);
}

CoverageReport cap_coverage(std::span<const SphericalPoint> centres, std::span<const double> half_angles,
                            std::size_t samples) {
  if (samples == 0) return {};
  require_half_angles(half_angles, centres.size());
  std::vector<Vec3> dirs = directions(centres);
  std::vector<double> cos_half = cosines(half_angles, centres.size());
  core::Lcg64 rng(kCoverageSeed);
  std::size_t covered = 0, overlapped = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    Vec3 d = sample_direction(rng);
    std::size_t inside = 0;
    for (std::size_t c = 0; c < dirs.size(); ++c) {
      if (dot(d, dirs[c]) >= cos_half[c]) ++inside;
    }
    if (inside >= 1) ++covered;
    if (inside >= 2) ++overlapped;
  }
  double n = static_cast<double>(samples);
  CoverageReport report;
  report.coverage_fraction = static_cast<double>(covered) / n;
  report.covered_area = kFourPi * static_cast<double>(covered) / n;
  report.overlap_area = kFourPi * static_cast<double>(overlapped) / n;
  report.void_samples = samples - covered;
  report.total_samples = samples;
  return report;
}

double cap_exclusivity(std::size_t cap_index, std::span<const SphericalPoint> centres,
                       std::span<const double> half_angles, std::size_t samples) {
  if (cap_index >= centres.size()) {
    contract_failure(text::format("cap_index {} out of bounds for {} caps", cap_index, centres.size()));
  }
  if (cap_index >= half_angles.size()) {
    contract_failure(text::format("half-angle index {} out of range: {} half-angles for {} caps", cap_index,
                                  half_angles.size(), centres.size()));
  }
  // A short half-angle list breaks the contract only once a hit has to test a cap without one:
  // a hit that another cap already claims never gets that far.
  const std::size_t known = std::min(half_angles.size(), centres.size());
  std::vector<Vec3> dirs = directions(centres);
  std::vector<double> cos_half = cosines(half_angles, known);
  core::Lcg64 rng(kExclusivitySeed + static_cast<std::uint64_t>(cap_index));
  std::size_t hits = 0, exclusive = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    Vec3 d = sample_direction(rng);
    if (!(dot(d, dirs[cap_index]) >= cos_half[cap_index])) continue;
    ++hits;
    bool shared = false;
    for (std::size_t c = 0; c < dirs.size() && !shared; ++c) {
      if (c == cap_index) continue;
      if (c >= known) require_half_angles(half_angles, centres.size());
      shared = dot(d, dirs[c]) >= cos_half[c];
    }
    if (!shared) ++exclusive;
  }
  if (hits == 0) return 1.0;
  return static_cast<double>(exclusive) / static_cast<double>(hits);
}

std::vector<CapOverlap> cap_overlaps(std::span<const SphericalPoint> centres, std::span<const double> half_angles) {
  return detail::cap_overlaps(centres, half_angles, detail::Execution::Auto);
}

std::vector<VoronoiRegion> voronoi_cells(std::span<const SphericalPoint> sites, std::size_t samples) {
  const std::size_t n = sites.size();
  if (n == 0) return {};
  if (n == 1) return {VoronoiRegion{{}, 0, kFourPi}};
  std::vector<Vec3> dirs = directions(sites);
  std::vector<std::size_t> hits(n, 0);
  // No n × n table for many sites, and no list that grows with the samples.
  SiteAdjacency adjacent(n);
  core::Lcg64 rng(kVoronoiSeed);
  const double neg_inf = -std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < samples; ++s) {
    Vec3 d = sample_direction(rng);
    double best = neg_inf, second = neg_inf;
    std::size_t best_i = 0, second_i = 0;
    for (std::size_t i = 0; i < n; ++i) {
      double g = dot(d, dirs[i]);
      if (g > best) {
        second = best;
        second_i = best_i;
        best = g;
        best_i = i;
      } else if (g > second) {
        second = g;
        second_i = i;
      }
    }
    ++hits[best_i];
    if (best - second < kAdjacencyMargin && best_i != second_i) adjacent.link(best_i, second_i);
  }
  std::vector<VoronoiRegion> cells(n);
  for (std::size_t i = 0; i < n; ++i) {
    cells[i].neighbors = adjacent.take(i);
    cells[i].index = i;
    cells[i].area = static_cast<double>(hits[i]) * kFourPi / static_cast<double>(samples);
  }
  return cells;
}

double cap_density(const SphericalPoint& centre, double radius, std::span<const SphericalPoint> points) {
  if (radius <= 0 || points.empty()) return 0;
  std::size_t count = 0;
  for (const SphericalPoint& p : points) {
    if (coords::angular_distance(p, centre) <= radius) ++count;
  }
  double f = cap_area(radius) / kFourPi;
  if (f < kNearZero) return 0;
  return static_cast<double>(count) / static_cast<double>(points.size()) / f;
}

std::vector<double> vertex_triangle_excesses(std::size_t vertex, std::span<const SphericalPoint> points) {
  return detail::vertex_triangle_excesses(vertex, points, detail::Execution::Auto);
}

namespace detail {

std::vector<CapOverlap> cap_overlaps(std::span<const SphericalPoint> centres, std::span<const double> half_angles,
                                     Execution execution) {
  const std::size_t n = centres.size();
  if (n < 2) return {};
  require_half_angles(half_angles, n);
  std::vector<Vec3> dirs = directions(centres);
  const bool parallel = use_pool(n, execution);
  auto area = [&](std::size_t i, std::size_t j) {
    return intersection_area(dirs[i], half_angles[i], dirs[j], half_angles[j]);
  };
  // How many pairs a row keeps is known only once their areas are: a counting pass sizes the
  // rows, so the areas are worked out twice but the result is held once.
  std::vector<std::size_t> sizes(n, 0);
  zelvorin::parallel::for_each_index(n, parallel, [&](std::size_t i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (area(i, j) > kOverlapFloor) ++sizes[i];
    }
  });
  auto fill = [&](std::size_t i, std::span<CapOverlap> slots) {
    std::size_t m = 0;
    for (std::size_t j = i + 1; j < n; ++j) {
      const double a = area(i, j);
      if (!(a > kOverlapFloor)) continue;
      require(m < slots.size(), "cap overlap row longer than counted");
      slots[m++] = {i, j, a};
    }
  };
  std::vector<CapOverlap> out = fill_rows<CapOverlap>(sizes, parallel, fill);
  // The pairs are distinct, so this order is total: the same sort as a stable one by area
  // over the rows in (i, j) order, without its buffer the size of the result.
  std::sort(out.begin(), out.end(), [](const CapOverlap& a, const CapOverlap& b) {
    if (total_greater(a.area, b.area)) return true;
    if (total_greater(b.area, a.area)) return false;
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
  return out;
}

std::vector<double> vertex_triangle_excesses(std::size_t vertex, std::span<const SphericalPoint> points,
                                             Execution execution) {
  const std::size_t n = points.size();
  if (n < 3 || vertex >= n) return {};
  std::vector<Vec3> dirs = directions(points);
  const Vec3 v = dirs[vertex];
  // Row i pairs point i with every later point but the vertex.
  std::vector<std::size_t> sizes(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != vertex) sizes[i] = n - 1 - i - (i < vertex ? 1 : 0);
  }
  auto fill = [&](std::size_t i, std::span<double> slots) {
    if (i == vertex) return;
    std::size_t m = 0;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (j == vertex) continue;
      require(m < slots.size(), "triangle row longer than counted");
      slots[m++] = excess_of(dirs[i], dirs[j], v);
    }
  };
  std::vector<double> out = fill_rows<double>(sizes, use_pool(n, execution), fill);
  std::sort(out.begin(), out.end(), TotalLess{});
  return out;
}

}  // namespace detail

}  // namespace zelvorin::spatial
