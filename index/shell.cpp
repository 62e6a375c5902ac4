/*
 * Maps radii to shells. The builder collects boundaries in any order; build sorts them under
 * TotalLess and drops equal neighbours. ShellIndex keeps one bucket of slot numbers per shell, one
 * more bucket than there are boundaries. add, remove and bucket check the shell number against
 * that count.
 */
#include "index/shell.hpp"

#include <algorithm>

#include "support/contract.hpp"
#include "support/format.hpp"
#include "support/order.hpp"

namespace zelvorin::index {

namespace {

// Every insert and every scan passes through this check: the message is formatted only when it fails.
void require_shell(std::size_t shell, std::size_t count) {
  if (shell >= count) contract_failure(text::format("shell {} out of range for {} shells", shell, count));
}

}  // namespace

ShellIndexBuilder& ShellIndexBuilder::with_boundary(double value) {
  boundaries_.push_back(value);
  return *this;
}

ShellIndex ShellIndexBuilder::build() const {
  std::vector<double> sorted = boundaries_;
  std::sort(sorted.begin(), sorted.end(), TotalLess{});
  // The == test treats -0.0 and 0.0 as equal and keeps the first of a run, which after sorting is
  // -0.0.
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](double a, double b) { return a == b; }), sorted.end());
  return ShellIndex(std::move(sorted));
}

ShellIndex::ShellIndex(std::vector<double> boundaries)
    : boundaries_(std::move(boundaries)), shells_(boundaries_.size() + 1) {}

std::size_t ShellIndex::shell_for(double r) const {
  // upper_bound finds the first boundary above r, so count is the number of boundaries at or below
  // r; with 0, 0.1, ..., r = 0.1 gives 2.
  auto above = std::upper_bound(boundaries_.begin(), boundaries_.end(), r, TotalLess{});
  std::size_t count = static_cast<std::size_t>(above - boundaries_.begin());
  return std::min(count, shells_.size() - 1);
}

std::span<const std::size_t> ShellIndex::bucket(std::size_t shell) const {
  require_shell(shell, shells_.size());
  return shells_[shell];
}

void ShellIndex::add(std::size_t shell, std::size_t slot) {
  require_shell(shell, shells_.size());
  shells_[shell].push_back(slot);
}

void ShellIndex::remove(std::size_t shell, std::size_t slot) {
  require_shell(shell, shells_.size());
  std::vector<std::size_t>& bucket = shells_[shell];
  auto it = std::find(bucket.begin(), bucket.end(), slot);
  require(it != bucket.end(), "shell bucket lost an item");
  // Only the first matching slot is removed, and the remaining slots keep their order.
  bucket.erase(it);
}

}  // namespace zelvorin::index
