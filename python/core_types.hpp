#pragma once
// The point classes and the module's geometry functions.

#include "core/point.hpp"
#include "python/bind/class.hpp"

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

// New objects holding a copy of the record, without the constructors' validation.
bind::Ref make_spherical_point(const core::SphericalPoint& p);
bind::Ref make_cartesian_point(const core::CartesianPoint& p);
bind::Ref make_geo_point(const core::GeoPoint& p);
bind::Ref make_projected_point(const core::ProjectedPoint& p);

}  // namespace zelvorin::python
