/*
 * Partitions the kept categories into a requested number of domain groups by greedy agglomerative
 * clustering with average linkage. affinity_matrix scores each pair of categories from Voronoi
 * adjacency and cap overlap. build_domain_groups repeatedly merges the two clusters with the
 * highest mean cross affinity until the target count remains. summarize_group then turns each
 * cluster into a DomainGroup with its names, item total, mean direction and spread. A request
 * above the category count is clamped, with a logged warning.
 */
#include "pipeline/domain_groups.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/coords.hpp"
#include "core/vec3.hpp"
#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/log.hpp"

namespace zelvorin::pipeline::domain_groups {

namespace {

constexpr double kNegligibleArea = 1e-15;    // a cap this small covers nothing
constexpr double kNegligibleLength = 1e-15;  // member directions that cancel leave no direction

using Cluster = std::vector<std::size_t>;

// The smaller of two areas, where a NaN loses to a number.
double smaller_area(double a, double b) {
  // One NaN area still lets the other bound the overlap share. With both NaN the result is NaN,
  // which fails the kNegligibleArea test and adds nothing.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Mean affinity over every cross pair, read from the flat row-major n × n matrix; an empty cluster
// scores 0.0. For example, {0,1} against {2} with affinities 0.5 and 0 gives 0.25.
double average_linkage(const std::vector<double>& affinity, std::size_t n, const Cluster& p, const Cluster& q) {
  if (p.empty() || q.empty()) return 0.0;
  double sum = 0.0;
  for (std::size_t x : p) {
    for (std::size_t y : q) sum += affinity[x * n + y];
  }
  return sum / static_cast<double>(p.size() * q.size());
}

// The requested and the realized counts go both into the message and into separate fields.
void log_clamp(std::size_t requested, std::size_t effective, std::size_t n) {
  log::emit({kLogTarget,
             log::Level::Warn,
             text::format("num_domain_groups clamped to {} (corpus has only {} distinct categories); "
                          "TuneReport.best_config.routing.num_domain_groups will show the requested value, not the "
                          "realized one \u2014 compare against pipeline.domain_groups().len()",
                          effective, n),
             {{"requested", text::format("{}", requested)},
              {"effective", text::format("{}", effective)},
              {"n_categories", text::format("{}", n)}}});
}

}  // namespace

// Each pair scores 0.5 for Voronoi adjacency plus half the overlap's share of the smaller cap,
// with that share capped at 1; the diagonal stays 0. For example, neighbours with overlap 0.25 and
// areas 4.0 and 0.25 give 0.5 + 0.5·min(0.25/0.25, 1) = 1.0.
std::vector<double> affinity_matrix(const SpatialQuality& quality, std::size_t n) {
  require(quality.cap_areas.size() >= n, "domain groups need one cap area per category");
  std::vector<double> affinity(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // Adjacency is read only for i < j, from cell i, and the value is then mirrored, so the
      // matrix is symmetric whatever cell j lists.
      double a = voronoi_neighbours(quality, i, j) ? 0.5 : 0.0;
      const auto overlap = quality.cap_overlaps.find({i, j});
      const double o = overlap == quality.cap_overlaps.end() ? 0.0 : overlap->second;
      const double m = smaller_area(quality.cap_areas[i], quality.cap_areas[j]);
      // A smaller cap of at most 1e-15 leaves out the overlap term entirely. A NaN overlap
      // survives std::min here and makes the affinity NaN.
      if (m > kNegligibleArea) a += 0.5 * std::min(o / m, 1.0);
      affinity[i * n + j] = a;
      affinity[j * n + i] = a;
    }
  }
  return affinity;
}

std::vector<DomainGroup> build_domain_groups(const CategoryLayer& layer, std::size_t requested) {
  const std::size_t n = layer.categories.size();
  if (n == 0) return {};
  // A request of 0 counts as 1, and a request above n is cut to n. For example, n = 3 with a
  // request of 5 gives a target of 3.
  const std::size_t target = std::min(n, std::max<std::size_t>(requested, 1));
  // The warning fires only when the request is cut down, not when 0 is raised to 1.
  if (n < requested) log_clamp(requested, target, n);

  const std::vector<double> affinity = affinity_matrix(layer.spatial_quality, n);
  std::vector<Cluster> clusters(n);
  for (std::size_t i = 0; i < n; ++i) clusters[i] = {i};

  while (clusters.size() > target) {
    // Only a strictly greater linkage displaces the best, so ties go to the earliest pair; a
    // NaN linkage never wins, and with nothing but NaNs the first pair merges.
    std::size_t best_p = 0;
    std::size_t best_q = 1;
    // Starting at minus infinity lets any finite linkage win, while a NaN comparison is always
    // false.
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t p = 0; p < clusters.size(); ++p) {
      for (std::size_t q = p + 1; q < clusters.size(); ++q) {
        const double linkage = average_linkage(affinity, n, clusters[p], clusters[q]);
        if (linkage > best) {
          best = linkage;
          best_p = p;
          best_q = q;
        }
      }
    }
    // Cluster q is appended to p and erased. Because p < q and clusters start as {0}, {1}, …, each
    // cluster keeps its smallest category first, and the clusters stay ordered by it.
    Cluster merged = std::move(clusters[best_q]);
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best_q));
    clusters[best_p].insert(clusters[best_p].end(), merged.begin(), merged.end());
  }

  std::vector<DomainGroup> groups;
  groups.reserve(clusters.size());
  for (Cluster& cluster : clusters) groups.push_back(summarize_group(layer, std::move(cluster)));
  return groups;
}

// The centroid is the normalized sum of the members' unit directions, so category radii are
// ignored and the result lies on the unit sphere. The spread is the mean angle from that centroid,
// 0 for a single member, and cohesion is 1/(1 + spread).
DomainGroup summarize_group(const CategoryLayer& layer, std::vector<std::size_t> members) {
  const auto& categories = layer.categories;
  for (std::size_t c : members) require(c < categories.size(), "domain group member category index out of range");

  DomainGroup group;
  group.category_names.reserve(members.size());
  core::Vec3 sum;
  for (std::size_t c : members) {
    group.category_names.push_back(categories[c].name);
    group.total_items += categories[c].member_count;
    sum += core::Vec3(coords::unit_direction(categories[c].centroid));
  }

  const double length = core::norm(sum);
  // An empty member list falls through both branches and keeps the default centroid.
  if (length > kNegligibleLength) {
    group.centroid = coords::cartesian_to_spherical((sum / length).point());
  } else if (!members.empty()) {
    // Opposed directions cancel and leave no direction of their own.
    group.centroid = categories[members.front()].centroid;
  }

  if (members.size() >= 2) {
    double spread = 0.0;
    for (std::size_t c : members) spread += coords::angular_distance(categories[c].centroid, group.centroid);
    group.angular_spread = spread / static_cast<double>(members.size());
  }
  group.cohesion = 1.0 / (1.0 + group.angular_spread);
  // The members are moved in only after the loops above have finished reading them.
  group.member_categories = std::move(members);
  return group;
}

}  // namespace zelvorin::pipeline::domain_groups
