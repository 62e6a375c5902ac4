/*
 * Builds constant class tables for four point types and function tables for seven geometry
 * functions, each through ClassBuilder or bind::function at static initialisation. The header
 * declares these globals, and its Bound specialisations tie each native point type to its table,
 * so any bound function returning or taking a point crosses it as an instance of these classes.
 * SphericalPoint, CartesianPoint and GeoPoint register a constructor, conversion methods,
 * properties, a repr and equality. ProjectedPoint registers only properties and a repr.
 */
#include "python/core_types.hpp"

#include "core/coords.hpp"
#include "python/bind/declare.hpp"
#include "support/format.hpp"

namespace zelvorin::python {

using bind::ClassBuilder;
using bind::required;

namespace {

// Repr texts name the class and every field, using the default number format for each value.
std::string spherical_text(const core::SphericalPoint& p) {
  return text::format("SphericalPoint(r={}, theta={}, phi={})", p.r, p.theta, p.phi);
}

std::string cartesian_text(const core::CartesianPoint& p) {
  return text::format("CartesianPoint(x={}, y={}, z={})", p.x, p.y, p.z);
}

std::string geo_text(const core::GeoPoint& p) {
  return text::format("GeoPoint(lat={}, lon={}, alt={})", p.lat, p.lon, p.alt);
}

// Reads r, theta and phi through the nested position, and gives every value with {:.4}, unlike the
// other repr texts.
std::string projected_text(const core::ProjectedPoint& p) {
  return text::format("ProjectedPoint(r={:.4}, theta={:.4}, phi={:.4}, certainty={:.4}, intensity={:.4})",
                      p.position.r, p.position.theta, p.position.phi, p.certainty, p.intensity);
}

// A free function so the constructor has something to bind, where the other two classes bind their
// create member.
core::CartesianPoint new_cartesian(double x, double y, double z) { return {x, y, z}; }

// Chains two library conversions, geo to spherical and then spherical to cartesian, because a
// method entry binds one function.
core::CartesianPoint geo_to_cartesian(const core::GeoPoint& p) {
  return coords::spherical_to_cartesian(coords::geo_to_spherical(p));
}

}  // namespace

// The required names are the constructor's parameter names, listed in the order the bound function
// takes its arguments.
const bind::ClassDef spherical_point_class =
    ClassBuilder<core::SphericalPoint>("SphericalPoint")
        .constructor<&core::SphericalPoint::create>({required("r"), required("theta"), required("phi")})
        .method<&coords::spherical_to_cartesian>("to_cartesian")
        .method<&coords::spherical_to_geo>("to_geo")
        .property<&core::SphericalPoint::r>("r")
        .property<&core::SphericalPoint::theta>("theta")
        .property<&core::SphericalPoint::phi>("phi")
        .repr<&spherical_text>()
        .equality()
        .build();

// Its methods bind coords functions whose single point argument is the instance itself.
const bind::ClassDef cartesian_point_class = ClassBuilder<core::CartesianPoint>("CartesianPoint")
                                                 .constructor<&new_cartesian>({required("x"), required("y"), required("z")})
                                                 .method<&coords::magnitude>("magnitude")
                                                 .method<&coords::normalize>("normalize")
                                                 .method<&coords::cartesian_to_spherical>("to_spherical")
                                                 .property<&core::CartesianPoint::x>("x")
                                                 .property<&core::CartesianPoint::y>("y")
                                                 .property<&core::CartesianPoint::z>("z")
                                                 .repr<&cartesian_text>()
                                                 .equality()
                                                 .build();

const bind::ClassDef geo_point_class =
    ClassBuilder<core::GeoPoint>("GeoPoint")
        .constructor<&core::GeoPoint::create>({required("lat"), required("lon"), required("alt")})
        .method<&coords::geo_to_spherical>("to_spherical")
        .method<&geo_to_cartesian>("to_cartesian")
        .property<&core::GeoPoint::lat>("lat")
        .property<&core::GeoPoint::lon>("lon")
        .property<&core::GeoPoint::alt>("alt")
        .repr<&geo_text>()
        .equality()
        .build();

// No constructor is registered, so Python code gets these objects only as results, made by
// make_projected_point or another conversion of the native record.
const bind::ClassDef projected_point_class = ClassBuilder<core::ProjectedPoint>("ProjectedPoint")
                                                 .property<&core::ProjectedPoint::position>("position")
                                                 .property<&core::ProjectedPoint::certainty>("certainty")
                                                 .property<&core::ProjectedPoint::intensity>("intensity")
                                                 .property<&core::ProjectedPoint::projection_magnitude>("projection_magnitude")
                                                 .repr<&projected_text>()
                                                 .build();

// Each function binds a coords function directly. Its point parameters convert through the
// NoneNamingBoundClass specialisations, so None is refused with the class's name.
const bind::FunctionDef angular_distance_function =
    bind::function<&coords::angular_distance>("angular_distance", {required("a"), required("b")});
// radius is a third required argument beside the two points.
const bind::FunctionDef great_circle_distance_function = bind::function<&coords::great_circle_distance>(
    "great_circle_distance", {required("a"), required("b"), required("radius")});
const bind::FunctionDef chord_distance_function =
    bind::function<&coords::chord_distance>("chord_distance", {required("a"), required("b")});
const bind::FunctionDef spherical_to_cartesian_function =
    bind::function<&coords::spherical_to_cartesian>("spherical_to_cartesian", {required("p")});
const bind::FunctionDef cartesian_to_spherical_function =
    bind::function<&coords::cartesian_to_spherical>("cartesian_to_spherical", {required("p")});
const bind::FunctionDef spherical_to_geo_function =
    bind::function<&coords::spherical_to_geo>("spherical_to_geo", {required("p")});
const bind::FunctionDef geo_to_spherical_function =
    bind::function<&coords::geo_to_spherical>("geo_to_spherical", {required("p")});

}  // namespace zelvorin::python
