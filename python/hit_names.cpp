/*
 * Builds Python lists of NearestHit objects and caches the str objects for item ids and category
 * labels by item position. ids_ owns one reference per filled position; categories_ points into
 * labels_, which owns one str per distinct label text. hit_list takes the mutex and grows both
 * vectors to the item count before id and category run, because both index by position without a
 * bounds check.
 */
#include "python/hit_names.hpp"

#include <utility>

#include "python/results.hpp"

namespace zelvorin::python {

HitNames::HitNames(HitNames&& other) noexcept
    : ids_(std::move(other.ids_)), categories_(std::move(other.categories_)), labels_(std::move(other.labels_)) {}

HitNames::~HitNames() {
  // Null slots are skipped, since positions never used hold no reference.
  for (PyObject* str : ids_) Py_XDECREF(str);
}

bind::Str HitNames::id(std::size_t item, std::string_view text) {
  PyObject*& slot = ids_[item];
  // The first text seen at a position is kept; later views of that position reuse it whatever text
  // they bring.
  if (slot == nullptr) slot = bind::to_py(text).release();
  return bind::Str::shared(slot);
}

bind::Str HitNames::category(std::size_t item, std::string_view text) {
  PyObject*& slot = categories_[item];
  if (slot == nullptr) {
    auto found = labels_.find(text);
    // Positions with the same label text share one str.
    if (found == labels_.end()) found = labels_.emplace(std::string(text), bind::to_py(text)).first;
    slot = found->second.get();
  }
  return bind::Str::shared(slot);
}

bind::Ref HitNames::hit_list(std::span<const pipeline::NearestView> views, std::size_t items) {
  PyTypeObject* type = bind::type_object(bind::Bound<NearestHitValue>::def());
  bind::Ref list = bind::Ref::steal(PyList_New(static_cast<Py_ssize_t>(views.size())));
  std::lock_guard lock(mutex_);
  // The vectors only grow, so a later call with fewer items keeps the entries already made.
  if (ids_.size() < items) {
    ids_.resize(items, nullptr);
    categories_.resize(items, nullptr);
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    const pipeline::NearestView& v = views[i];
    // A view with no item, or one past the table, gets new strs.
    const bool named = v.item && *v.item < ids_.size();
    bind::Ref object = bind::make_instance_with<bind::Bound<NearestHitValue>::Object>(type, [&] {
      return NearestHitValue{named ? id(*v.item, v.id) : bind::Str::of(v.id),
                             named ? category(*v.item, v.category) : bind::Str::of(v.category), v.distance,
                             v.certainty, v.intensity};
    });
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), object.release());
  }
  return list;
}

}  // namespace zelvorin::python
