#include "pipeline/layer/inner_sphere.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <numeric>
#include <utility>

#include "core/angle_scan.hpp"
#include "core/coords.hpp"
#include "core/directions.hpp"
#include "embed/kernel_pca.hpp"
#include "embed/pca.hpp"
#include "support/contract.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace zelvorin::pipeline {

namespace category {

namespace inner {

bool pca_improves(double pca_evr, double global_subset_evr, const InnerSphereConfig& config) {
  return !(pca_evr - global_subset_evr < config.min_evr_improvement);
}

bool tries_kernel(std::size_t count, const InnerSphereConfig& config) {
  return count >= config.kernel_pca_min_size && count <= embed::kernel_pca::kWarnPoints;
}

bool prefers_kernel(double kernel_evr, double pca_evr, const InnerSphereConfig& config) {
  return kernel_evr > pca_evr + config.min_kernel_improvement;
}

}  // namespace inner

std::optional<InnerSphere> build_inner_sphere(std::span<const std::size_t> items,
                                              std::span<const std::vector<double>> embeddings,
                                              const AnyProjection& global, const InnerSphereConfig& config) {
  std::vector<std::vector<double>> members;
  members.reserve(items.size());
  for (std::size_t item : items) {
    require(item < embeddings.size(), "inner sphere member index beyond the embeddings");
    members.push_back(embeddings[item]);
  }

  // Each member's certainty in its own slot, in parallel; summed afterwards in member order. A
  // member the global projection refuses fails the fit as a serial pass would: the first one.
  const std::size_t count = members.size();
  const std::size_t work = count * (members.empty() ? 0 : members.front().size()) * 4;
  std::vector<double> certainties(count);
  parallel::for_slots(count, 64, work,
                      [&](std::size_t i) { certainties[i] = global.project_rich(members[i]).certainty; });
  double certainty_sum = 0;
  for (double certainty : certainties) certainty_sum += certainty;
  const double global_subset_evr = certainty_sum / static_cast<double>(count);

  auto pca = embed::PcaProjection::fit(members, embed::RadialStrategy::fixed(1.0));
  if (!pca) return std::nullopt;
  const double pca_evr = pca->explained_variance_ratio();
  if (!inner::pca_improves(pca_evr, global_subset_evr, config)) return std::nullopt;

  InnerProjection chosen = std::move(*pca);
  double inner_evr = pca_evr;
  if (inner::tries_kernel(members.size(), config)) {
    auto kernel = embed::KernelPcaProjection::fit_median_sigma(members, embed::RadialStrategy::fixed(1.0));
    if (kernel) {
      const double kernel_evr = kernel->explained_variance_ratio();
      if (inner::prefers_kernel(kernel_evr, pca_evr, config)) {
        chosen = std::move(*kernel);
        inner_evr = kernel_evr;
      }
    }
  }

  std::vector<core::SphericalPoint> positions(count);
  parallel::for_blocks(count, 64, work, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      positions[i] = std::visit([&](const auto& p) { return p.project(members[i]); }, chosen);
    }
  });
  std::vector<core::Vec3> directions = core::unit_directions(positions);
  return InnerSphere{
      .projection = std::move(chosen),
      .positions = std::move(positions),
      .directions = std::move(directions),
      .member_indices = {items.begin(), items.end()},
      .inner_evr = inner_evr,
      .global_subset_evr = global_subset_evr,
      .evr_improvement = inner_evr - global_subset_evr,
  };
}

namespace {

// Below this many cells over all the fits, the fits run one after another on the calling
// thread. A fit costs at least about a hundred nanoseconds per cell (normalising, centring, the
// products of its power iteration), so this is some hundreds of microseconds of work: less than
// waking the pool's threads and their idling before they sleep again cost in processor time. A
// lone set always runs here; its fit's own steps still use the pool when they are large.
constexpr std::size_t kParallelFitCells = 4096;

// A fit's cells: its members' values, and for a kernel candidate its count × count matrix too.
std::size_t fit_cells(std::size_t count, std::size_t dim, const InnerSphereConfig& config) {
  return count * dim + (inner::tries_kernel(count, config) ? count * count : 0);
}

// Bytes a fit of `count` items holds at its peak: the members' copy, and for the kernel
// candidate its own normalised copy and the count × count kernel matrix.
std::size_t fit_footprint(std::size_t count, std::size_t dim, const InnerSphereConfig& config) {
  const std::size_t rows = count * dim * sizeof(double);
  if (!inner::tries_kernel(count, config)) return rows;
  return 2 * rows + count * count * sizeof(double);
}

// Hands out the fits in a fixed order to a task group: a fit starts when the footprints of the
// running ones leave room for it under the budget, or when none runs; each finished fit starts
// what then fits. Nothing blocks a thread while it waits for room.
class FitQueue {
 public:
  FitQueue(std::vector<std::size_t> order, std::vector<std::size_t> footprints, std::size_t budget,
           std::function<void(std::size_t)> fit)
      : order_(std::move(order)), footprints_(std::move(footprints)), budget_(budget), fit_(std::move(fit)) {}

  void run() {
    start_more();
    group_.wait();
  }

 private:
  void start_more() {
    std::lock_guard lock(mutex_);
    while (next_ < order_.size()) {
      const std::size_t i = order_[next_];
      if (running_ > 0 && in_use_ + footprints_[i] > budget_) return;
      in_use_ += footprints_[i];
      ++running_;
      ++next_;
      group_.run([this, i] {
        fit_(i);
        {
          std::lock_guard done(mutex_);
          in_use_ -= footprints_[i];
          --running_;
        }
        start_more();
      });
    }
  }

  std::vector<std::size_t> order_;
  std::vector<std::size_t> footprints_;
  std::size_t budget_;
  std::function<void(std::size_t)> fit_;
  std::mutex mutex_;
  std::size_t next_ = 0;
  std::size_t in_use_ = 0;
  std::size_t running_ = 0;
  tbb::task_group group_;
};

}  // namespace

InnerSphereFits build_inner_spheres(std::span<const std::span<const std::size_t>> item_sets,
                                    std::span<const std::vector<double>> embeddings, const AnyProjection& global,
                                    const InnerSphereConfig& config) {
  const std::size_t count = item_sets.size();
  InnerSphereFits out{std::vector<std::optional<InnerSphere>>(count), std::vector<std::vector<log::Event>>(count)};
  if (count == 0) return out;
  const std::size_t dim = embeddings.empty() ? 0 : embeddings.front().size();

  const auto fit = [&](std::size_t i) {
    // Isolated, so that a fit waiting on its own parallel steps never picks up another fit (or
    // its crew) and ends up waiting on that one in turn.
    tbb::this_task_arena::isolate([&] {
      log::Deferred held;
      out.spheres[i] = build_inner_sphere(item_sets[i], embeddings, global, config);
      out.events[i] = held.take();
    });
  };
  std::size_t cells = 0;
  for (const auto& items : item_sets) cells += fit_cells(items.size(), dim, config);
  if (count == 1 || cells < kParallelFitCells) {
    for (std::size_t i = 0; i < count; ++i) fit(i);
    return out;
  }

  std::vector<std::size_t> footprints(count);
  for (std::size_t i = 0; i < count; ++i) footprints[i] = fit_footprint(item_sets[i].size(), dim, config);
  // The longest fits first, so that they overlap the many short ones instead of ending the build
  // alone: kernel candidates (an n × n fit), then the others, each by size.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool ka = inner::tries_kernel(item_sets[a].size(), config);
    const bool kb = inner::tries_kernel(item_sets[b].size(), config);
    if (ka != kb) return ka;
    return item_sets[a].size() > item_sets[b].size();
  });

  FitQueue queue(std::move(order), std::move(footprints), embeddings.size() * dim * sizeof(double), fit);
  queue.run();
  return out;
}

}  // namespace category

namespace {

// Nearest first; equal distances keep the order of `positions`. The scan measures only the
// members whose dot product can still reach the k nearest, with the same answer as measuring
// every one and sorting stably.
std::vector<DrillDownResult> nearest_in_sphere(const InnerSphere& sphere, std::span<const double> query,
                                               std::size_t k) {
  require(sphere.positions.size() == sphere.member_indices.size(),
          "inner sphere positions and member indices differ in length");
  const core::SphericalPoint projected =
      std::visit([&](const auto& p) { return p.project(query); }, sphere.projection);
  // A sphere assembled by hand may come without its directions; they are made as the build makes them.
  std::vector<core::Vec3> made;
  std::span<const core::Vec3> directions = sphere.directions;
  if (directions.size() != sphere.positions.size()) directions = made = core::unit_directions(sphere.positions);
  const auto nearest = core::nearest_by_angle(core::Vec3(coords::unit_direction(projected)), directions, k);
  std::vector<DrillDownResult> hits;
  hits.reserve(nearest.size());
  for (const core::AngleHit& hit : nearest) hits.push_back({sphere.member_indices[hit.index], hit.angle, true});
  return hits;
}

// The drill-down, with `project_globally()` giving the query's global projection when the
// category has no sphere.
template <class ProjectGlobally>
std::vector<DrillDownResult> drill_down_in(const CategoryLayer& layer, std::string_view name,
                                           std::span<const double> query, ProjectGlobally&& project_globally,
                                           std::size_t k) {
  const auto found = layer.name_index.find(std::string(name));
  if (found == layer.name_index.end()) return {};
  const std::size_t index = found->second;

  if (const auto sphere = layer.inner_spheres.find(index); sphere != layer.inner_spheres.end()) {
    return nearest_in_sphere(sphere->second, query, k);
  }

  require(index < layer.categories.size(), "drill-down category index beyond the categories");
  const core::SphericalPoint projected = project_globally();
  const auto& members = layer.categories[index].member_indices;
  for (std::size_t item : members) {
    require(item < layer.item_positions.size(), "drill-down member index beyond the item positions");
  }
  // A layer assembled by hand may come without the members' directions; they are made as the
  // build makes them.
  std::vector<core::Vec3> made;
  std::span<const core::Vec3> directions;
  if (index < layer.member_directions.size() && layer.member_directions[index].size() == members.size()) {
    directions = layer.member_directions[index];
  } else {
    made.reserve(members.size());
    for (std::size_t item : members) made.emplace_back(coords::unit_direction(layer.item_positions[item]));
    directions = made;
  }
  // Measured from each member to the query, as angular_distance(position, query).
  const auto nearest = core::nearest_by_angle(core::Vec3(coords::unit_direction(projected)), directions, k,
                                              core::QueryArgument::Second);
  std::vector<DrillDownResult> hits;
  hits.reserve(nearest.size());
  for (const core::AngleHit& hit : nearest) hits.push_back({members[hit.index], hit.angle, false});
  return hits;
}

}  // namespace

std::vector<DrillDownResult> drill_down(const CategoryLayer& layer, std::string_view name,
                                        std::span<const double> query, const AnyProjection& projection, std::size_t k) {
  return drill_down_in(layer, name, query, [&] { return projection.project(query); }, k);
}

std::vector<DrillDownResult> drill_down(const CategoryLayer& layer, std::string_view name,
                                        std::span<const double> query, const core::SphericalPoint& projected,
                                        std::size_t k) {
  return drill_down_in(layer, name, query, [&] { return projected; }, k);
}

std::vector<DrillDownResult> group_sphere_nearest(const CategoryLayer& layer, std::size_t group,
                                                  std::span<const double> query, std::size_t k) {
  const auto sphere = layer.group_inner_spheres.find(group);
  if (sphere == layer.group_inner_spheres.end()) return {};
  return nearest_in_sphere(sphere->second, query, k);
}

std::vector<InnerSphereReport> inner_sphere_reports(const CategoryLayer& layer) {
  // The spheres sit in an ordered map, so the reports come out by category index.
  std::vector<InnerSphereReport> reports;
  reports.reserve(layer.inner_spheres.size());
  for (const auto& [index, sphere] : layer.inner_spheres) {
    require(index < layer.categories.size(), "inner sphere of a category beyond the categories");
    reports.push_back({
        .category_name = layer.categories[index].name,
        .category_index = index,
        .member_count = sphere.member_indices.size(),
        .projection_type = std::holds_alternative<embed::KernelPcaProjection>(sphere.projection) ? "KernelPca"
                                                                                                 : "LinearPca",
        .inner_evr = sphere.inner_evr,
        .global_subset_evr = sphere.global_subset_evr,
        .evr_improvement = sphere.evr_improvement,
    });
  }
  return reports;
}

}  // namespace zelvorin::pipeline
