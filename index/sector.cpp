#include "index/sector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/angle_scan.hpp"
#include "core/constants.hpp"
#include "core/coords.hpp"
#include "core/vec3.hpp"
#include "support/cast.hpp"
#include "support/contract.hpp"
#include "support/quoted.hpp"
#include "support/top_k.hpp"

namespace zelvorin::index {

using core::kPi;
using core::kTwoPi;

namespace {

using core::Vec3;

Vec3 direction(const core::SphericalPoint& p) { return Vec3(coords::unit_direction(p)); }

// Column or row of a fraction of the grid: floor, saturated to the unsigned range, capped.
std::size_t grid_cell(double divisions, double fraction, std::size_t last) {
  return std::min(saturating_cast<std::size_t>(std::floor(divisions * fraction)), last);
}

// Ranking key 1 - cos; NaN keys rank after every number so a damaged item never comes first.
bool key_less(double a, double b) {
  if (a < b) return true;
  return !std::isnan(a) && std::isnan(b);
}

struct Ranked {
  double score;
  std::size_t order;  // position in candidate order
  std::size_t slot;
};

// Better first: smaller score, then earlier candidate. As a heap order it keeps the worst kept
// entry on top and, among equal scores, the later candidate there, so the earlier one stays.
struct RanksBefore {
  bool operator()(const Ranked& a, const Ranked& b) const {
    if (key_less(a.score, b.score)) return true;
    if (key_less(b.score, a.score)) return false;
    return a.order < b.order;
  }
};

// The k best candidates, numbered in the order they are offered.
class BestK {
 public:
  explicit BestK(std::size_t k) : top_(k) {}

  // Offers `count` candidates in turn, the i-th scored score_of(i) and filed as slot_of(i). Once
  // k are kept, a score not below the worst kept one loses to it (it also came later), so the
  // inner loop passes it by without a call and its work stays in registers; a NaN fails the
  // comparison and takes the heap's own.
  template <class ScoreOf, class SlotOf>
  void offer_each(std::size_t count, ScoreOf score_of, SlotOf slot_of) {
    double worst = worst_kept();
    for (std::size_t i = 0;; ++i) {
      double score = 0;
      while (i < count && (score = score_of(i)) >= worst) ++i;
      if (i == count) break;
      top_.offer(Ranked{score, order_ + i, slot_of(i)});
      worst = worst_kept();
    }
    order_ += count;
  }
  std::vector<Ranked> sorted() && { return std::move(top_).sorted(); }

 private:
  // The score of the worst kept candidate once k are kept; NaN, which turns nothing away, before.
  double worst_kept() const {
    const bool full = top_.k() > 0 && top_.size() == top_.k();
    return full ? top_.kept().front().score : std::numeric_limits<double>::quiet_NaN();
  }

  TopK<Ranked, RanksBefore> top_;
  std::size_t order_ = 0;
};

double score(double cos_angle) { return 1 - std::clamp(cos_angle, -1.0, 1.0); }

}  // namespace

SectorIndexConfig SectorIndexConfig::with_uniform_shells(std::size_t count, double max) const {
  SectorIndexConfig out = *this;
  if (count == 0) return out;
  for (std::size_t i = 0; i <= count; ++i) {
    out.shell_boundaries.push_back(static_cast<double>(i) * max / static_cast<double>(count));
  }
  return out;
}

std::string SectorIndexError::debug() const { return "ZeroDivisions { field: " + text::quoted(field_) + " }"; }

SectorIndex::SectorIndex(ShellIndex shells, std::size_t theta_divisions, std::size_t phi_divisions)
    : shells_(std::move(shells)), theta_divisions_(theta_divisions), phi_divisions_(phi_divisions) {
  sectors_.resize(theta_divisions * phi_divisions);
  // Sector centres depend only on the grid, so they are worked out once here.
  const double d_theta = kTwoPi / static_cast<double>(theta_divisions);
  const double d_phi = kPi / static_cast<double>(phi_divisions);
  sector_centres_.reserve(sectors_.size());
  for (std::size_t t = 0; t < theta_divisions; ++t) {
    double theta_c = (static_cast<double>(t) * d_theta + static_cast<double>(t + 1) * d_theta) / 2;
    for (std::size_t p = 0; p < phi_divisions; ++p) {
      double phi_c = (static_cast<double>(p) * d_phi + static_cast<double>(p + 1) * d_phi) / 2;
      sector_centres_.push_back(direction({1, theta_c, phi_c}));
    }
  }
}

std::expected<SectorIndex, SectorIndexError> SectorIndex::try_create(SectorIndexConfig config) {
  ShellIndexBuilder builder;
  for (double b : config.shell_boundaries) builder.with_boundary(b);
  ShellIndex shells = builder.build();
  if (config.theta_divisions == 0) return std::unexpected(SectorIndexError::zero_divisions("theta_divisions"));
  if (config.phi_divisions == 0) return std::unexpected(SectorIndexError::zero_divisions("phi_divisions"));
  // The grid must be addressable: a product that wraps would file items out of range.
  require(config.theta_divisions <= std::numeric_limits<std::size_t>::max() / config.phi_divisions,
          "SectorIndex grid size overflows");
  return SectorIndex(std::move(shells), config.theta_divisions, config.phi_divisions);
}

SectorIndex SectorIndex::create(SectorIndexConfig config) {
  auto index = try_create(std::move(config));
  if (!index) {
    contract_failure("SectorIndex::new called with zero divisions; use try_new to handle: " + index.error().debug());
  }
  return std::move(*index);
}

std::size_t SectorIndex::sector_for(const core::SphericalPoint& p) const {
  std::size_t t = grid_cell(static_cast<double>(theta_divisions_), p.theta / kTwoPi, theta_divisions_ - 1);
  std::size_t r = grid_cell(static_cast<double>(phi_divisions_), p.phi / kPi, phi_divisions_ - 1);
  return t * phi_divisions_ + r;
}

void SectorIndex::remove_from_sector(std::size_t sector, std::size_t slot) {
  std::vector<SectorEntry>& bucket = sectors_[sector];
  auto it = std::find_if(bucket.begin(), bucket.end(), [&](const SectorEntry& e) { return e.slot == slot; });
  require(it != bucket.end(), "sector bucket lost an item");
  bucket.erase(it);
}

void SectorIndex::insert(IndexedItem item) {
  const Vec3 unit = direction(item.position);
  std::size_t sector = sector_for(item.position);
  std::size_t shell = shells_.shell_for(item.position.r);

  std::size_t slot;
  if (auto it = slot_of_id_.find(std::string_view(item.id)); it != slot_of_id_.end()) {
    // A second copy would stay reachable through the buckets after the maps had moved on:
    // nearest could return the stale item. Take the old one out of both buckets instead.
    slot = it->second;
    shells_.remove(slots_[slot].shell, slot);
    remove_from_sector(slots_[slot].sector, slot);
    slots_[slot] = Slot{std::move(item), shell, sector};
    directions_[slot] = unit;
  } else {
    slot = slots_.size();
    slot_of_id_.emplace(item.id, slot);
    slots_.push_back(Slot{std::move(item), shell, sector});
    directions_.push_back(unit);
  }
  shells_.add(shell, slot);
  sectors_[sector].push_back(SectorEntry{unit, slot});
}

const SectorIndex::Slot* SectorIndex::find(std::string_view id) const {
  auto it = slot_of_id_.find(id);
  return it == slot_of_id_.end() ? nullptr : &slots_[it->second];
}

const IndexedItem* SectorIndex::get(std::string_view id) const {
  const Slot* slot = find(id);
  return slot ? &slot->item : nullptr;
}

std::vector<const IndexedItem*> SectorIndex::items() const {
  std::vector<const IndexedItem*> out;
  out.reserve(slots_.size());
  for (std::size_t shell = 0; shell < shells_.shell_count(); ++shell) {
    for (std::size_t slot : shells_.bucket(shell)) out.push_back(&slots_[slot].item);
  }
  return out;
}

std::vector<std::pair<const IndexedItem*, double>> SectorIndex::within_angle(const core::SphericalPoint& query,
                                                                             double angle) const {
  // The stored directions were made as the query's is, so the dot product may rule items out.
  const core::WithinAngle within(direction(query), angle);
  std::vector<std::pair<const IndexedItem*, double>> out;
  for (std::size_t shell = 0; shell < shells_.shell_count(); ++shell) {
    for (std::size_t slot : shells_.bucket(shell)) {
      if (const auto distance = within(directions_[slot])) out.emplace_back(&slots_[slot].item, *distance);
    }
  }
  return out;
}

std::optional<std::size_t> SectorIndex::shell_of(std::string_view id) const {
  const Slot* slot = find(id);
  return slot ? std::optional(slot->shell) : std::nullopt;
}

std::optional<std::size_t> SectorIndex::sector_of(std::string_view id) const {
  const Slot* slot = find(id);
  return slot ? std::optional(slot->sector) : std::nullopt;
}

std::vector<SectorHit> SectorIndex::nearest(const core::SphericalPoint& query, std::size_t k) const {
  if (k == 0) return {};
  const Vec3 q = direction(query);
  const std::size_t n = slots_.size();
  BestK best(std::min(k, n));

  if (n > kScanLimit) {
    // Aim at 20 candidates per neighbour, at least 100.
    std::size_t want = k > std::numeric_limits<std::size_t>::max() / 20 ? std::numeric_limits<std::size_t>::max()
                                                                         : 20 * k;
    const std::size_t target = std::min(n, std::max<std::size_t>(want, 100));
    const double d_theta = kTwoPi / static_cast<double>(theta_divisions_);
    const double d_phi = kPi / static_cast<double>(phi_divisions_);
    const double diagonal = std::sqrt(d_theta * d_theta + d_phi * d_phi);
    const double j = 1 - std::cos(diagonal);
    double margin = 2 * j;
    if (!(margin > 0.01)) margin = 0.01;

    // 1 - cos from the query to each sector centre does not change between passes.
    std::vector<double> gap(sectors_.size());
    for (std::size_t s = 0; s < sectors_.size(); ++s) gap[s] = 1 - std::clamp(dot(q, sector_centres_[s]), -1.0, 1.0);

    // Widen the margin until the included sectors hold enough items (or all sectors are in).
    for (;;) {
      std::size_t count = 0;
      for (std::size_t s = 0; s < sectors_.size(); ++s) {
        if (gap[s] <= j + margin) count += sectors_[s].size();
      }
      if (margin >= 2 || count >= target) break;
      margin *= 2;
    }
    for (std::size_t s = 0; s < sectors_.size(); ++s) {
      if (!(gap[s] <= j + margin)) continue;
      const SectorEntry* entries = sectors_[s].data();
      best.offer_each(
          sectors_[s].size(), [q, entries](std::size_t i) { return score(dot(q, entries[i].direction)); },
          [entries](std::size_t i) { return entries[i].slot; });
    }
  } else {
    const Vec3* directions = directions_.data();
    for (std::size_t shell = 0; shell < shells_.shell_count(); ++shell) {
      const std::span<const std::size_t> slots = shells_.bucket(shell);
      best.offer_each(
          slots.size(), [q, directions, slots](std::size_t i) { return score(dot(q, directions[slots[i]])); },
          [slots](std::size_t i) { return slots[i]; });
    }
  }

  std::vector<SectorHit> out;
  for (const Ranked& r : std::move(best).sorted()) {
    const IndexedItem& item = slots_[r.slot].item;
    out.emplace_back(item, coords::angular_distance(query, item.position));
  }
  return out;
}

}  // namespace zelvorin::index
