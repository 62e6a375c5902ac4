#include "core/spatial.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/directions.hpp"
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

double excess_of(const Vec3& a, const Vec3& b, const Vec3& c) {
  return excess_from_sides(core::angle_between(a, b), core::angle_between(b, c), core::angle_between(c, a));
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

// The height of the sample direction the draw u2 gives.
double sample_height(double u2) { return 2 * u2 - 1; }

// A uniformly distributed direction from two draws.
Vec3 sample_direction(double u1, double u2) {
  double a = kTwoPi * u1;
  double z = sample_height(u2);
  double h = std::sqrt(1 - z * z);
  return {h * std::cos(a), h * std::sin(a), z};
}

// Heights differ by no more than the angle between two directions, so a direction whose height is
// further than a cap's half-angle from its centre's lies outside the cap whatever its azimuth. The
// margin puts the cap test's rounding (and that of the heights) far out of reach. This is that
// reach in height, or NaN when height cannot rule the cap out: a half-angle near π or beyond, or NaN.
constexpr double kHeightMargin = 1e-6;
double height_reach(double half_angle) {
  const double reach = std::abs(half_angle) + kHeightMargin;
  return reach <= kPi - kHeightMargin ? reach : std::numeric_limits<double>::quiet_NaN();
}

// Whether the sample direction of draws u1, u2 can lie in one cap, told without its sine and
// cosine: false only where it certainly lies outside. Out of the cap's reach in height it does;
// within it, the dot product with the centre c is at most z z_c + h r_c cos Δa (h and r_c the
// horizontal radii, Δa the azimuth difference), and cos x ≤ 1 − x²/2 + x⁴/24 for every x, with
// cos x ≤ −1/2 beyond √6. A bound below the cap's cosine by more than the margin rules the
// sample out; the margin covers the rounding of the bound, the azimuths and the dot product.
class CapReach {
 public:
  CapReach(const Vec3& centre, double half_angle, double cos_half)
      : reach_(height_reach(half_angle)),
        height_(centre.z),
        radius_(std::sqrt(centre.x * centre.x + centre.y * centre.y)),
        azimuth_(std::atan2(centre.y, centre.x)),
        cos_half_(cos_half) {}

  bool may_hold(double u1, double u2) const {
    constexpr double kBoundMargin = 1e-9;
    constexpr double kFlat = 2.449489742783178;  // √6, where the quartic bound turns
    if (std::isnan(reach_)) return true;
    const double z = sample_height(u2);
    if (std::abs(z - height_) > reach_) return false;
    double gap = std::abs(kTwoPi * u1 - azimuth_);
    if (gap > kPi) gap = std::abs(kTwoPi - gap);
    const double x = std::min(gap, kFlat);
    const double x2 = x * x;
    const double cos_bound = std::min(1.0, 1 - x2 / 2 + x2 * x2 / 24);
    return !(z * height_ + std::sqrt(1 - z * z) * radius_ * cos_bound + kBoundMargin < cos_half_);
  }

 private:
  double reach_;  // NaN when height rules nothing out
  double height_;
  double radius_;
  double azimuth_;
  double cos_half_;
};

// The caps a direction could lie in, by its height: heights are cut into slots, and each slot
// lists, in index order, every cap whose reach in height meets it. A cap that height cannot rule
// out, or whose centre has no height, is in every slot.
class CapsByHeight {
 public:
  CapsByHeight(std::span<const Vec3> dirs, std::span<const double> half_angles) : start_(kSlots + 1, 0) {
    const std::size_t n = dirs.size();
    std::vector<std::pair<std::size_t, std::size_t>> range(n);
    for (std::size_t c = 0; c < n; ++c) {
      const double reach = height_reach(half_angles[c]) + kHeightMargin;
      const double z = dirs[c].z;
      range[c] = std::isnan(reach) || std::isnan(z) ? std::pair{std::size_t{0}, kSlots - 1}
                                                    : std::pair{slot(z - reach), slot(z + reach)};
      for (std::size_t k = range[c].first; k <= range[c].second; ++k) ++start_[k + 1];
    }
    for (std::size_t k = 0; k < kSlots; ++k) start_[k + 1] += start_[k];
    caps_.resize(start_[kSlots]);
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t k = range[c].first; k <= range[c].second; ++k) caps_[next[k]++] = c;
    }
  }

  std::span<const std::size_t> near(double height) const {
    const std::size_t k = slot(height);
    return std::span<const std::size_t>(caps_).subspan(start_[k], start_[k + 1] - start_[k]);
  }

 private:
  static constexpr std::size_t kSlots = 256;
  // Not decreasing in the height; heights beyond [-1, 1] fall in the end slots.
  static std::size_t slot(double height) {
    const double x = (height + 1) * (static_cast<double>(kSlots) / 2);
    if (!(x > 0)) return 0;
    return std::min(kSlots - 1, static_cast<std::size_t>(x));
  }

  std::vector<std::size_t> start_;
  std::vector<std::size_t> caps_;
};

// The best and the second best site of a direction as a scan in index order finds them: the
// largest dot product, ties to the lower index, and the largest of the others, ties likewise.
struct NearestSites {
  double best = -std::numeric_limits<double>::infinity();
  double second = -std::numeric_limits<double>::infinity();
  std::size_t best_i = 0;
  std::size_t second_i = 0;

  // The scan's step for site i: strictly greater than best, or else than second.
  void offer(double g, std::size_t i) {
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
};

// The sites in small cells of neighbouring directions, each with a centre c and an angular
// radius ρ that holds its sites, to find a direction's two best sites without a dot product with
// every site. The cell nearest the direction is searched first; its second best dot product T
// (at most the final second best) is then reached only by sites within acos T of the direction,
// so only cells whose centre lies within ρ + acos T can hold one: those with
// d·c ≥ cos(ρ + acos T) = T cos ρ − sin ρ √(1 − T²). Every other cell is passed over, as no site
// in it can be best or second or tie with them. The margins cover the rounding of the bounds,
// the radii and the dot products. Among the sites met, the scan's choice is the largest dot
// product with the lowest index, then the largest of the rest with the lowest index: what a scan
// in index order keeps when nothing is NaN.
class SiteCells {
 public:
  explicit SiteCells(std::span<const Vec3> dirs) {
    const std::size_t n = dirs.size();
    if (n == 0) return;
    // Bands of height, each cut into sectors of azimuth, a few sites a cell.
    const std::size_t per_cell =
        std::max<std::size_t>(4, static_cast<std::size_t>(std::sqrt(static_cast<double>(n)) / 4));
    const std::size_t cells = (n + per_cell - 1) / per_cell;
    const std::size_t bands = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(cells) / 2)));
    const std::size_t per_band = (n + bands - 1) / bands;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return dirs[a].z != dirs[b].z ? dirs[a].z < dirs[b].z : a < b;
    });
    for (std::size_t first = 0; first < n; first += per_band) {
      const std::size_t last = std::min(n, first + per_band);
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + static_cast<std::ptrdiff_t>(last),
                [&](std::size_t a, std::size_t b) {
                  const double ta = std::atan2(dirs[a].y, dirs[a].x), tb = std::atan2(dirs[b].y, dirs[b].x);
                  return ta != tb ? ta < tb : a < b;
                });
      for (std::size_t start = first; start < last; start += per_cell) {
        add_cell(dirs, std::span(order).subspan(start, std::min(per_cell, last - start)));
      }
    }
    start_.push_back(index_.size());
  }

  // What one search keeps as it goes, so that searches may run side by side.
  struct Search {
    std::vector<double> near;  // per cell, the dot product of its centre with the direction at hand
    std::vector<std::pair<double, std::size_t>> met;
    double top = 0;
    double runner_up = 0;
  };

  Search search() const {
    Search s;
    s.near.resize(cx_.size());
    s.met.reserve(index_.size());
    return s;
  }

  // d's two best sites; at least two sites.
  NearestSites nearest(const Vec3& d, Search& s) const {
    constexpr double kMargin = 1e-6;
    const std::size_t cells = cx_.size();
    std::size_t first = 0;
    for (std::size_t k = 0; k < cells; ++k) {
      s.near[k] = d.x * cx_[k] + d.y * cy_[k] + d.z * cz_[k];
      if (s.near[k] > s.near[first]) first = k;
    }
    s.met.clear();
    s.top = s.runner_up = -std::numeric_limits<double>::infinity();
    visit(d, first, s);
    const double t = std::clamp(s.runner_up - kMargin, -1.0, 1.0);
    const double rest = std::sqrt(1 - t * t);
    const bool every = s.met.size() < 2;
    for (std::size_t k = 0; k < cells; ++k) {
      if (k == first) continue;
      // ρ + acos t ≥ π, where the cosine bound no longer holds, is t ≤ −cos ρ.
      if (every || t <= kMargin - cos_radius_[k] || s.near[k] >= t * cos_radius_[k] - sin_radius_[k] * rest - kMargin) {
        visit(d, k, s);
      }
    }
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    NearestSites out;
    out.best_i = none;
    for (const auto& [g, i] : s.met) {
      if (g == s.top && i < out.best_i) {
        out.best = g;
        out.best_i = i;
      }
    }
    out.second_i = none;
    for (const auto& [g, i] : s.met) {
      if (i == out.best_i) continue;
      if (out.second_i == none || g > out.second || (g == out.second && i < out.second_i)) {
        out.second = g;
        out.second_i = i;
      }
    }
    return out;
  }

 private:
  void add_cell(std::span<const Vec3> dirs, std::span<const std::size_t> members) {
    Vec3 sum;
    for (std::size_t i : members) sum += dirs[i];
    const double length = norm(sum);
    const Vec3 centre = length > 1e-9 ? sum / length : dirs[members.front()];
    double radius = 0;
    for (std::size_t i : members) radius = std::max(radius, core::angle_between(centre, dirs[i]));
    radius = std::min(radius + 1e-9, kPi);
    start_.push_back(index_.size());
    for (std::size_t i : members) {
      index_.push_back(i);
      xs_.push_back(dirs[i].x);
      ys_.push_back(dirs[i].y);
      zs_.push_back(dirs[i].z);
    }
    cx_.push_back(centre.x);
    cy_.push_back(centre.y);
    cz_.push_back(centre.z);
    cos_radius_.push_back(std::cos(radius));
    sin_radius_.push_back(std::sin(radius));
  }

  void visit(const Vec3& d, std::size_t cell, Search& s) const {
    for (std::size_t k = start_[cell]; k < start_[cell + 1]; ++k) {
      // dot(d, direction), term by term.
      const double g = d.x * xs_[k] + d.y * ys_[k] + d.z * zs_[k];
      s.met.emplace_back(g, index_[k]);
      if (g > s.top) {
        s.runner_up = s.top;
        s.top = g;
      } else if (g > s.runner_up) {
        s.runner_up = g;
      }
    }
  }

  std::vector<std::size_t> start_;  // per cell, its first entry below; one past the last at the end
  std::vector<std::size_t> index_;  // the sites, cell by cell
  std::vector<double> xs_, ys_, zs_;
  std::vector<double> cx_, cy_, cz_;  // the cells' centres
  std::vector<double> cos_radius_;
  std::vector<double> sin_radius_;
};

bool any_nan(std::span<const Vec3> dirs) {
  return std::any_of(dirs.begin(), dirs.end(),
                     [](const Vec3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); });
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

  // Every adjacency `other` holds, which it gives up.
  void absorb(SiteAdjacency&& other) {
    for (std::size_t a = 0; a < other.neighbours_.size(); ++a) {
      for (std::size_t b : other.neighbours_[a]) insert(neighbours_[a], b);
      other.neighbours_[a] = {};
    }
  }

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
  std::vector<Vec3> dirs = core::unit_directions(centres);
  std::vector<double> cos_half = cosines(half_angles, centres.size());
  // Only the caps within reach of a sample's height can hold it, and only whether it lies in
  // none, one, or two and more counts: a sample out of every cap's reach needs no sine or cosine,
  // and the count stops at two.
  const CapsByHeight by_height(dirs, half_angles);
  core::Lcg64 rng(kCoverageSeed);
  std::size_t covered = 0, overlapped = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    double u1 = rng.next_f64();
    double u2 = rng.next_f64();
    const std::span<const std::size_t> near = by_height.near(sample_height(u2));
    if (near.empty()) continue;
    Vec3 d = sample_direction(u1, u2);
    std::size_t inside = 0;
    for (std::size_t c : near) {
      if (dot(d, dirs[c]) >= cos_half[c] && ++inside == 2) break;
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
  std::vector<Vec3> dirs = core::unit_directions(centres);
  std::vector<double> cos_half = cosines(half_angles, known);
  // A sample the cap certainly misses needs no sine or cosine; its draws are still taken, so
  // the stream is the same.
  const CapReach reach(dirs[cap_index], half_angles[cap_index], cos_half[cap_index]);
  core::Lcg64 rng(kExclusivitySeed + static_cast<std::uint64_t>(cap_index));
  std::size_t hits = 0, exclusive = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    double u1 = rng.next_f64();
    double u2 = rng.next_f64();
    if (!reach.may_hold(u1, u2)) continue;
    Vec3 d = sample_direction(u1, u2);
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
  std::vector<Vec3> dirs = core::unit_directions(sites);
  // A site direction with a NaN in it breaks the order of dot products the search by cells
  // relies on; then every sample scans every site.
  const bool by_cells = !any_nan(dirs);
  const SiteCells site_cells(by_cells ? std::span<const Vec3>(dirs) : std::span<const Vec3>());
  // From 128 sites the samples go to the pool in stretches, each drawing its own stretch of the
  // one stream and keeping its own tallies and neighbours; tallies add up and neighbours gather
  // into sets the same in any order, so the cells are those of one pass over the stream. No n × n
  // table for many sites, and no list that grows with the samples.
  const std::size_t stretches = n >= kParallelThreshold ? std::clamp<std::size_t>(samples / 8192, 1, 32) : 1;
  struct Stretch {
    std::vector<std::size_t> hits;
    SiteAdjacency adjacent;
  };
  std::vector<Stretch> parts;
  parts.reserve(stretches);
  for (std::size_t part = 0; part < stretches; ++part) parts.push_back({std::vector<std::size_t>(n, 0), SiteAdjacency(n)});
  zelvorin::parallel::for_each_index(stretches, stretches > 1, [&](std::size_t part) {
    const std::size_t begin = samples * part / stretches, end = samples * (part + 1) / stretches;
    Stretch& out = parts[part];
    SiteCells::Search search = site_cells.search();
    core::Lcg64 rng(kVoronoiSeed);
    rng.skip(2 * static_cast<std::uint64_t>(begin));
    for (std::size_t s = begin; s < end; ++s) {
      double u1 = rng.next_f64();
      double u2 = rng.next_f64();
      Vec3 d = sample_direction(u1, u2);
      NearestSites near;
      if (by_cells) {
        near = site_cells.nearest(d, search);
      } else {
        for (std::size_t i = 0; i < n; ++i) near.offer(dot(d, dirs[i]), i);
      }
      ++out.hits[near.best_i];
      if (near.best - near.second < kAdjacencyMargin && near.best_i != near.second_i) {
        out.adjacent.link(near.best_i, near.second_i);
      }
    }
  });
  std::vector<std::size_t>& hits = parts.front().hits;
  SiteAdjacency& adjacent = parts.front().adjacent;
  for (std::size_t part = 1; part < stretches; ++part) {
    for (std::size_t i = 0; i < n; ++i) hits[i] += parts[part].hits[i];
    adjacent.absorb(std::move(parts[part].adjacent));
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
  return cap_density_of_count(count, points.size(), radius);
}

double cap_density_of_count(std::size_t inside, std::size_t total, double radius) {
  if (radius <= 0 || total == 0) return 0;
  double f = cap_area(radius) / kFourPi;
  if (f < kNearZero) return 0;
  return static_cast<double>(inside) / static_cast<double>(total) / f;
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
  std::vector<Vec3> dirs = core::unit_directions(centres);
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
  std::vector<Vec3> dirs = core::unit_directions(points);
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
