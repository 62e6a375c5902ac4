#pragma once
// Projected items filed twice: by radius into shells and by direction into a theta-major grid
// of sectors. Lookup by id is direct; nearest-by-angle reads only the sectors around the
// query once the index holds more than 500 items, and scans every item below that.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/point.hpp"
#include "core/vec3.hpp"
#include "index/shell.hpp"

namespace zelvorin::index {

struct IndexedItem {
  std::optional<core::ProjectedPoint> projected;
  std::string id;
  core::SphericalPoint position;  // theta and phi choose the sector, r the shell
  double magnitude = 0;           // Euclidean norm of the item's embedding
};

struct SectorIndexConfig {
  std::vector<double> shell_boundaries;  // any order, duplicates allowed
  std::size_t theta_divisions = 0;       // sector columns around the azimuth, at least 1
  std::size_t phi_divisions = 0;         // sector rows from pole to pole, at least 1

  // Appends count + 1 boundaries i * max / count (i = 0 .. count); count 0 appends nothing.
  SectorIndexConfig with_uniform_shells(std::size_t count, double max) const;
};

class SectorIndexError {
 public:
  enum class Kind { ZeroDivisions };

  // `field` names the offending setting: "theta_divisions" or "phi_divisions".
  static SectorIndexError zero_divisions(std::string field) {
    return SectorIndexError(Kind::ZeroDivisions, std::move(field));
  }

  Kind kind() const { return kind_; }
  const std::string& field() const { return field_; }

  // ZeroDivisions { field: "theta_divisions" }
  std::string debug() const;

  bool operator==(const SectorIndexError&) const = default;

 private:
  SectorIndexError(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}

  Kind kind_;
  std::string field_;
};

// One nearest hit: a copy of the item and its angular distance to the query in radians.
using SectorHit = std::pair<IndexedItem, double>;

class SectorIndex {
 public:
  // Up to this many items a nearest search scans them all.
  static constexpr std::size_t kScanLimit = 500;

  static std::expected<SectorIndex, SectorIndexError> try_create(SectorIndexConfig config);
  // As try_create, with zero divisions a contract failure.
  static SectorIndex create(SectorIndexConfig config);

  // Files a copy of the item. An item whose id is already stored replaces the stored one.
  void insert(IndexedItem item);

  // The stored item with this id, or null; valid until the next insert.
  const IndexedItem* get(std::string_view id) const;

  // At most k items nearest to the query's direction, nearest first; its radius plays no part.
  std::vector<SectorHit> nearest(const core::SphericalPoint& query, std::size_t k) const;

  // Every stored item in item order: shell by shell, insertion order within a shell; valid
  // until the next insert.
  std::vector<const IndexedItem*> items() const;

  // Every stored item whose direction lies within `angle` of the query's (coords::angular_distance
  // at most `angle`), with that distance, in item order; valid until the next insert. A NaN
  // angle keeps none.
  std::vector<std::pair<const IndexedItem*, double>> within_angle(const core::SphericalPoint& query,
                                                                  double angle) const;

  // Number of distinct ids stored.
  std::size_t size() const { return slots_.size(); }
  std::size_t theta_divisions() const { return theta_divisions_; }
  std::size_t phi_divisions() const { return phi_divisions_; }
  const ShellIndex& shells() const { return shells_; }
  std::optional<std::size_t> shell_of(std::string_view id) const;
  // Sector number t * phi_divisions + p of column t and row p.
  std::optional<std::size_t> sector_of(std::string_view id) const;

 private:
  struct Slot {
    IndexedItem item;
    std::size_t shell = 0;
    std::size_t sector = 0;
  };
  // Sector buckets keep the direction beside the slot so a candidate costs one dot product
  // on memory read in order.
  struct SectorEntry {
    core::Vec3 direction;
    std::size_t slot;
  };
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  SectorIndex(ShellIndex shells, std::size_t theta_divisions, std::size_t phi_divisions);

  std::size_t sector_for(const core::SphericalPoint& p) const;
  const Slot* find(std::string_view id) const;
  void remove_from_sector(std::size_t sector, std::size_t slot);

  ShellIndex shells_;
  std::vector<std::vector<SectorEntry>> sectors_;
  std::vector<core::Vec3> sector_centres_;
  std::size_t theta_divisions_ = 0;
  std::size_t phi_divisions_ = 0;
  std::vector<Slot> slots_;
  // The unit direction of each slot's item, computed once at insertion; apart from the slots so
  // that a scan of every item reads them packed.
  std::vector<core::Vec3> directions_;
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> slot_of_id_;
};

}  // namespace zelvorin::index
