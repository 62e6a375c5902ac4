#include "pipeline/layer/domain_groups.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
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
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Average-linkage merging with every pair's linkage kept until one of its two clusters changes,
// and each cluster's best partner among the later ones kept beside it. Clusters live in slots
// that keep their order, so pair order by slot is the pair order of the shrinking cluster list.
//
// A pair's linkage is its raw sum over the earlier cluster's members, each over the later
// cluster's members, in member order from +0, divided by the product of the sizes: the same
// additions in the same order whenever it is worked out, so a kept value is the value a fresh
// pass would give to the bit.
class LinkageMerge {
 public:
  LinkageMerge(std::span<const double> affinity, std::size_t n)
      : affinity_(affinity), n_(n), clusters_(n), alive_(n), table_(n * n, 0.0), best_(n, kNone) {
    for (std::size_t i = 0; i < n; ++i) {
      clusters_[i] = {i};
      alive_[i] = i;
    }
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) store(p, q, 0.0 + affinity_[p * n + q]);
    }
    for (std::size_t p = 0; p < n; ++p) rescan(p);
  }

  std::size_t count() const { return alive_.size(); }

  // The pair a scan of every pair in order would take: the first whose linkage is strictly
  // greater than every earlier one, from −∞; the first two clusters when none is.
  void merge_best() {
    std::size_t p = alive_[0];
    std::size_t q = alive_[1];
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t r : alive_) {
      if (best_[r] != kNone && linkage(r, best_[r]) > best) {
        best = linkage(r, best_[r]);
        p = r;
        q = best_[r];
      }
    }
    merge(p, q);
  }

  std::vector<Cluster> take() {
    std::vector<Cluster> out;
    out.reserve(alive_.size());
    for (std::size_t r : alive_) out.push_back(std::move(clusters_[r]));
    return out;
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Raw sums above the diagonal, linkages below it.
  double sum(std::size_t p, std::size_t q) const { return table_[p * n_ + q]; }
  double linkage(std::size_t p, std::size_t q) const { return table_[q * n_ + p]; }
  void store(std::size_t p, std::size_t q, double raw) {
    table_[p * n_ + q] = raw;
    table_[q * n_ + p] = raw / static_cast<double>(clusters_[p].size() * clusters_[q].size());
  }

  // Continues `raw` over members [from, end) of p, each over every member of q.
  double add_rows(double raw, const Cluster& p, std::size_t from, const Cluster& q) const {
    for (std::size_t k = from; k < p.size(); ++k) {
      const double* row = affinity_.data() + p[k] * n_;
      for (std::size_t y : q) raw += row[y];
    }
    return raw;
  }

  // Row p's best partner: its first strictly greatest linkage among the later clusters.
  void rescan(std::size_t p) {
    double best = -std::numeric_limits<double>::infinity();
    best_[p] = kNone;
    for (auto it = std::upper_bound(alive_.begin(), alive_.end(), p); it != alive_.end(); ++it) {
      if (linkage(p, *it) > best) {
        best = linkage(p, *it);
        best_[p] = *it;
      }
    }
  }

  // q's members are appended to p's (p < q) and q's slot empties.
  void merge(std::size_t p, std::size_t q) {
    const std::size_t kept = clusters_[p].size();
    clusters_[p].insert(clusters_[p].end(), clusters_[q].begin(), clusters_[q].end());
    clusters_[q] = {};
    alive_.erase(std::lower_bound(alive_.begin(), alive_.end(), q));

    for (std::size_t r : alive_) {
      if (r < p) {
        // p's members are the inner loop here, so the sum starts over.
        const double before = linkage(r, p);
        store(r, p, add_rows(0.0, clusters_[r], 0, clusters_[p]));
        offer(r, p, q, before);
      } else if (r > p) {
        // p's members are the outer loop: its old sum is the prefix, q's rows follow.
        store(p, r, add_rows(sum(p, r), clusters_[p], kept, clusters_[r]));
        if (r < q && best_[r] == q) rescan(r);
      }
    }
    rescan(p);
  }

  // Row r (r < p) after p took in q: its linkage to p was `before` and is new, q's is gone.
  void offer(std::size_t r, std::size_t p, std::size_t q, double before) {
    const std::size_t b = best_[r];
    const double l = linkage(r, p);
    if (b == q) {
      rescan(r);
    } else if (b == p) {
      // Still the first greatest unless it fell: every earlier partner was below it, no later one above.
      if (!(l >= before)) rescan(r);
    } else if (b == kNone) {
      if (l > -std::numeric_limits<double>::infinity()) best_[r] = p;
    } else {
      const double v = linkage(r, b);
      if (l > v || (l == v && p < b)) best_[r] = p;
    }
  }

  std::span<const double> affinity_;
  std::size_t n_;
  std::vector<Cluster> clusters_;  // by slot; an emptied slot has merged into an earlier one
  std::vector<std::size_t> alive_;  // occupied slots, ascending
  std::vector<double> table_;
  std::vector<std::size_t> best_;  // per slot: the later slot of its best pair, or kNone
};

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

std::vector<double> affinity_matrix(const SpatialQuality& quality, std::size_t n) {
  require(quality.cap_areas.size() >= n, "domain groups need one cap area per category");
  std::vector<double> affinity(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double a = voronoi_neighbours(quality, i, j) ? 0.5 : 0.0;
      const auto overlap = quality.cap_overlaps.find({i, j});
      const double o = overlap == quality.cap_overlaps.end() ? 0.0 : overlap->second;
      const double m = smaller_area(quality.cap_areas[i], quality.cap_areas[j]);
      if (m > kNegligibleArea) a += 0.5 * std::min(o / m, 1.0);
      affinity[i * n + j] = a;
      affinity[j * n + i] = a;
    }
  }
  return affinity;
}

std::vector<std::vector<std::size_t>> merge_clusters(std::span<const double> affinity, std::size_t n,
                                                   std::size_t target) {
  require(affinity.size() >= n * n, "affinity matrix smaller than n x n");
  if (n == 0) return {};
  LinkageMerge merging(affinity, n);
  while (merging.count() > std::max<std::size_t>(target, 1)) merging.merge_best();
  return merging.take();
}

std::vector<DomainGroup> build_domain_groups(const CategoryLayer& layer, std::size_t requested) {
  const std::size_t n = layer.categories.size();
  if (n == 0) return {};
  const std::size_t target = std::min(n, std::max<std::size_t>(requested, 1));
  if (n < requested) log_clamp(requested, target, n);

  std::vector<Cluster> clusters = merge_clusters(affinity_matrix(layer.spatial_quality, n), n, target);

  std::vector<DomainGroup> groups;
  groups.reserve(clusters.size());
  for (Cluster& cluster : clusters) groups.push_back(summarize_group(layer, std::move(cluster)));
  return groups;
}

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
  group.member_categories = std::move(members);
  return group;
}

}  // namespace zelvorin::pipeline::domain_groups
