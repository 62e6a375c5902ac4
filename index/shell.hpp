#pragma once
// The radial half of the sector index: items are bucketed by radius between sorted shell
// boundaries. Buckets hold the owning index's slot numbers, in insertion order.

#include <cstddef>
#include <span>
#include <vector>

namespace zelvorin::index {

class ShellIndex;

// Collects shell boundaries one at a time, in any order, duplicates allowed.
class ShellIndexBuilder {
 public:
  ShellIndexBuilder& with_boundary(double value);

  // Sorts the boundaries by the IEEE total order and keeps one of each run of neighbours that
  // compare equal (so -0.0 and +0.0 count as one boundary).
  ShellIndex build() const;

 private:
  std::vector<double> boundaries_;
};

class ShellIndex {
 public:
  const std::vector<double>& boundaries() const { return boundaries_; }

  // boundaries + 1 shells: shell 0 below the first boundary, the last from the last one up.
  std::size_t shell_count() const { return shells_.size(); }

  // Number of boundaries b <= r under the total order: a radius on a boundary belongs to
  // the shell above it, negative radii to shell 0 and NaN to an end shell by its sign.
  std::size_t shell_for(double r) const;

  std::span<const std::size_t> bucket(std::size_t shell) const;
  void add(std::size_t shell, std::size_t slot);
  void remove(std::size_t shell, std::size_t slot);

 private:
  friend class ShellIndexBuilder;
  explicit ShellIndex(std::vector<double> boundaries);

  std::vector<double> boundaries_;
  std::vector<std::vector<std::size_t>> shells_;
};

}  // namespace zelvorin::index
