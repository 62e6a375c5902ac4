/*
 * Ties each meta-model type to its class definition through Bound, so the binding layer wraps and
 * unwraps native models as those Python classes.
 */
#pragma once
// The meta-model classes and the functions over the training-record store.

#include "python/bind/types.hpp"
#include "tuning/meta/meta_model.hpp"

namespace zelvorin::python {

extern const bind::ClassDef nearest_neighbor_meta_model_class;
extern const bind::ClassDef distance_weighted_meta_model_class;
extern const bind::FunctionDef load_default_store_function;
extern const bind::FunctionDef append_to_default_store_function;

}  // namespace zelvorin::python

namespace zelvorin::bind {

// The objects are held as BorrowedObject, which gives each model the borrow that fit keeps while
// it reads records.
template <>
struct Bound<meta_model::NearestNeighborMetaModel>
    : BoundClass<BorrowedObject<meta_model::NearestNeighborMetaModel>, python::nearest_neighbor_meta_model_class> {};

template <>
struct Bound<meta_model::DistanceWeightedMetaModel>
    : BoundClass<BorrowedObject<meta_model::DistanceWeightedMetaModel>, python::distance_weighted_meta_model_class> {};

}  // namespace zelvorin::bind
