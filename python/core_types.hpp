#pragma once
// The point classes and the module's geometry functions.

#include "core/point.hpp"
#include "python/bind/types.hpp"

namespace zelvorin::python {

extern const bind::ClassDef spherical_point_class;
extern const bind::ClassDef cartesian_point_class;
extern const bind::ClassDef geo_point_class;
extern const bind::ClassDef projected_point_class;

extern const bind::FunctionDef angular_distance_function;
extern const bind::FunctionDef great_circle_distance_function;
extern const bind::FunctionDef chord_distance_function;
extern const bind::FunctionDef spherical_to_cartesian_function;
extern const bind::FunctionDef cartesian_to_spherical_function;
extern const bind::FunctionDef spherical_to_geo_function;
extern const bind::FunctionDef geo_to_spherical_function;

}  // namespace zelvorin::python

namespace zelvorin::bind {

// The point classes are immutable: their objects carry no borrow flag. The geometry functions'
// point parameters refuse None by name.
template <>
struct Bound<core::SphericalPoint>
    : NoneNamingBoundClass<ValueObject<core::SphericalPoint>, python::spherical_point_class> {};
template <>
struct Bound<core::CartesianPoint>
    : NoneNamingBoundClass<ValueObject<core::CartesianPoint>, python::cartesian_point_class> {};
template <>
struct Bound<core::GeoPoint> : NoneNamingBoundClass<ValueObject<core::GeoPoint>, python::geo_point_class> {};
template <>
struct Bound<core::ProjectedPoint> : BoundClass<ValueObject<core::ProjectedPoint>, python::projected_point_class> {};

// A geometry error is a ValueError with the error's message.
template <>
struct ErrorOf<core::CoreError> {
  [[noreturn]] static void raise(const core::CoreError& e) { raise_value_error(e.message()); }
};

}  // namespace zelvorin::bind

namespace zelvorin::python {

// A new object holding a copy of the record (the projections make them this way).
inline bind::Ref make_projected_point(const core::ProjectedPoint& p) { return bind::make_object(p); }

}  // namespace zelvorin::python
