#pragma once
// The str objects of one pipeline's item ids and category labels, made on first use and shared
// by every NearestHit made through the table: a similarity threshold may keep thousands of hits,
// and each then costs two references instead of two strings. Up to one str per item id and one
// per distinct label stay with the table for its owner's life.

#include <cstddef>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "pipeline/queries/query.hpp"
#include "python/bind/ref.hpp"
#include "python/bind/str.hpp"

namespace zelvorin::python {

class HitNames {
 public:
  HitNames() = default;
  // A copy starts empty (it is only a cache); a move takes the strs along.
  HitNames(const HitNames&) {}
  HitNames(HitNames&& other) noexcept;
  HitNames& operator=(const HitNames&) = delete;
  HitNames& operator=(HitNames&&) = delete;
  // Releases the strs: an owner that has used the table is freed with the interpreter lock held.
  ~HitNames();

  // A new list of NearestHit objects, one per view in order, for a pipeline of `items` items.
  // A view naming one of them takes the table's strs (a stored item's id names its own
  // position, so each position has one id and one label); any other gets new ones.
  bind::Ref hit_list(std::span<const pipeline::NearestView> views, std::size_t items);

 private:
  bind::Str id(std::size_t item, std::string_view text);
  bind::Str category(std::size_t item, std::string_view text);

  // Held while the table is read or filled, which runs no Python code.
  std::mutex mutex_;
  std::vector<PyObject*> ids_;         // owned; null until first used
  std::vector<PyObject*> categories_;  // borrowed from labels_; null until first used
  std::map<std::string, bind::Ref, std::less<>> labels_;
};

}  // namespace zelvorin::python
