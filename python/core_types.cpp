#include "python/core_types.hpp"

#include <array>

#include "core/coords.hpp"
#include "python/bind/args.hpp"
#include "support/format.hpp"

namespace zelvorin::python {

using bind::ArgSpec;
using bind::ClassDef;
using bind::FunctionDef;
using bind::MethodDef;
using bind::Param;
using bind::PropertyDef;
using bind::Ref;
using bind::ValueObject;

namespace {

using SphericalObject = ValueObject<core::SphericalPoint>;
using CartesianObject = ValueObject<core::CartesianPoint>;
using GeoObject = ValueObject<core::GeoPoint>;
using ProjectedObject = ValueObject<core::ProjectedPoint>;

// Reads three float arguments (named by `params`) of a point constructor.
std::array<double, 3> three_floats(const ArgSpec& spec, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 3> slots{};
  bind::match_tuple(spec, args, kwargs, slots);
  std::array<double, 3> values{};
  for (std::size_t i = 0; i < 3; ++i) {
    values[i] = bind::with_arg_name(spec.positional[i].name, [&] { return bind::to_f64(slots[i]); });
  }
  return values;
}

template <class Obj>
const Obj& point_arg(const char* name, PyObject* object, const ClassDef& def) {
  return bind::with_arg_name(name, [&]() -> const Obj& { return bind::instance<Obj>(object, def); });
}

template <class T>
T value_or_raise(std::expected<T, core::CoreError> result) {
  if (!result) bind::raise_value_error(result.error().message());
  return *result;
}

// ---- SphericalPoint -------------------------------------------------------------------

constexpr Param kSphericalParams[] = {{"r", true}, {"theta", true}, {"phi", true}};
constexpr ArgSpec kSphericalNew{"SphericalPoint", "__new__", kSphericalParams};

Ref spherical_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto [r, theta, phi] = three_floats(kSphericalNew, args, kwargs);
  return bind::make_instance_of<SphericalObject>(type, value_or_raise(core::SphericalPoint::create(r, theta, phi)));
}

const core::SphericalPoint& spherical(PyObject* self) {
  return bind::instance<SphericalObject>(self, spherical_point_class).value;
}

Ref spherical_repr(PyObject* self) {
  const auto& p = spherical(self);
  return bind::to_py(text::format("SphericalPoint(r={}, theta={}, phi={})", p.r, p.theta, p.phi));
}

bool spherical_equal(const SphericalObject& a, const SphericalObject& b) {
  return a.value.r == b.value.r && a.value.theta == b.value.theta && a.value.phi == b.value.phi;
}

Ref spherical_compare(PyObject* self, PyObject* other, int op) {
  return bind::value_richcompare<SphericalObject, spherical_equal>(self, other, op, spherical_point_class);
}

Ref spherical_r(PyObject* self) { return bind::to_py(spherical(self).r); }
Ref spherical_theta(PyObject* self) { return bind::to_py(spherical(self).theta); }
Ref spherical_phi(PyObject* self) { return bind::to_py(spherical(self).phi); }
Ref spherical_to_cartesian_method(PyObject* self) {
  return make_cartesian_point(coords::spherical_to_cartesian(spherical(self)));
}
Ref spherical_to_geo_method(PyObject* self) { return make_geo_point(coords::spherical_to_geo(spherical(self))); }

const MethodDef kSphericalMethods[] = {
    {{"to_cartesian", bind::as_cfunction(bind::noargs_entry<spherical_to_cartesian_method>), METH_NOARGS,
      ZV_DOCSTRING("to_cartesian($self)", "")},
     {"() -> CartesianPoint"}},
    {{"to_geo", bind::as_cfunction(bind::noargs_entry<spherical_to_geo_method>), METH_NOARGS,
      ZV_DOCSTRING("to_geo($self)", "")},
     {"() -> GeoPoint"}},
};

const PropertyDef kSphericalProperties[] = {
    {"r", bind::getter_entry<spherical_r>, nullptr, nullptr, {"builtins.float"}},
    {"theta", bind::getter_entry<spherical_theta>, nullptr, nullptr, {"builtins.float"}},
    {"phi", bind::getter_entry<spherical_phi>, nullptr, nullptr, {"builtins.float"}},
};

// ---- CartesianPoint -------------------------------------------------------------------

constexpr Param kCartesianParams[] = {{"x", true}, {"y", true}, {"z", true}};
constexpr ArgSpec kCartesianNew{"CartesianPoint", "__new__", kCartesianParams};

Ref cartesian_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto [x, y, z] = three_floats(kCartesianNew, args, kwargs);
  return bind::make_instance_of<CartesianObject>(type, core::CartesianPoint{x, y, z});
}

const core::CartesianPoint& cartesian(PyObject* self) {
  return bind::instance<CartesianObject>(self, cartesian_point_class).value;
}

Ref cartesian_repr(PyObject* self) {
  const auto& p = cartesian(self);
  return bind::to_py(text::format("CartesianPoint(x={}, y={}, z={})", p.x, p.y, p.z));
}

bool cartesian_equal(const CartesianObject& a, const CartesianObject& b) {
  return a.value.x == b.value.x && a.value.y == b.value.y && a.value.z == b.value.z;
}

Ref cartesian_compare(PyObject* self, PyObject* other, int op) {
  return bind::value_richcompare<CartesianObject, cartesian_equal>(self, other, op, cartesian_point_class);
}

Ref cartesian_x(PyObject* self) { return bind::to_py(cartesian(self).x); }
Ref cartesian_y(PyObject* self) { return bind::to_py(cartesian(self).y); }
Ref cartesian_z(PyObject* self) { return bind::to_py(cartesian(self).z); }
Ref cartesian_magnitude(PyObject* self) { return bind::to_py(coords::magnitude(cartesian(self))); }
Ref cartesian_normalize(PyObject* self) { return make_cartesian_point(coords::normalize(cartesian(self))); }
Ref cartesian_to_spherical_method(PyObject* self) {
  return make_spherical_point(coords::cartesian_to_spherical(cartesian(self)));
}

const MethodDef kCartesianMethods[] = {
    {{"magnitude", bind::as_cfunction(bind::noargs_entry<cartesian_magnitude>), METH_NOARGS,
      ZV_DOCSTRING("magnitude($self)", "")},
     {"() -> builtins.float"}},
    {{"normalize", bind::as_cfunction(bind::noargs_entry<cartesian_normalize>), METH_NOARGS,
      ZV_DOCSTRING("normalize($self)", "")},
     {"() -> CartesianPoint"}},
    {{"to_spherical", bind::as_cfunction(bind::noargs_entry<cartesian_to_spherical_method>), METH_NOARGS,
      ZV_DOCSTRING("to_spherical($self)", "")},
     {"() -> SphericalPoint"}},
};

const PropertyDef kCartesianProperties[] = {
    {"x", bind::getter_entry<cartesian_x>, nullptr, nullptr, {"builtins.float"}},
    {"y", bind::getter_entry<cartesian_y>, nullptr, nullptr, {"builtins.float"}},
    {"z", bind::getter_entry<cartesian_z>, nullptr, nullptr, {"builtins.float"}},
};

// ---- GeoPoint -------------------------------------------------------------------------

constexpr Param kGeoParams[] = {{"lat", true}, {"lon", true}, {"alt", true}};
constexpr ArgSpec kGeoNew{"GeoPoint", "__new__", kGeoParams};

Ref geo_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto [lat, lon, alt] = three_floats(kGeoNew, args, kwargs);
  return bind::make_instance_of<GeoObject>(type, value_or_raise(core::GeoPoint::create(lat, lon, alt)));
}

const core::GeoPoint& geo(PyObject* self) { return bind::instance<GeoObject>(self, geo_point_class).value; }

Ref geo_repr(PyObject* self) {
  const auto& p = geo(self);
  return bind::to_py(text::format("GeoPoint(lat={}, lon={}, alt={})", p.lat, p.lon, p.alt));
}

bool geo_equal(const GeoObject& a, const GeoObject& b) {
  return a.value.lat == b.value.lat && a.value.lon == b.value.lon && a.value.alt == b.value.alt;
}

Ref geo_compare(PyObject* self, PyObject* other, int op) {
  return bind::value_richcompare<GeoObject, geo_equal>(self, other, op, geo_point_class);
}

Ref geo_lat(PyObject* self) { return bind::to_py(geo(self).lat); }
Ref geo_lon(PyObject* self) { return bind::to_py(geo(self).lon); }
Ref geo_alt(PyObject* self) { return bind::to_py(geo(self).alt); }
Ref geo_to_spherical_method(PyObject* self) { return make_spherical_point(coords::geo_to_spherical(geo(self))); }
Ref geo_to_cartesian_method(PyObject* self) {
  return make_cartesian_point(coords::spherical_to_cartesian(coords::geo_to_spherical(geo(self))));
}

const MethodDef kGeoMethods[] = {
    {{"to_spherical", bind::as_cfunction(bind::noargs_entry<geo_to_spherical_method>), METH_NOARGS,
      ZV_DOCSTRING("to_spherical($self)", "")},
     {"() -> SphericalPoint"}},
    {{"to_cartesian", bind::as_cfunction(bind::noargs_entry<geo_to_cartesian_method>), METH_NOARGS,
      ZV_DOCSTRING("to_cartesian($self)", "")},
     {"() -> CartesianPoint"}},
};

const PropertyDef kGeoProperties[] = {
    {"lat", bind::getter_entry<geo_lat>, nullptr, nullptr, {"builtins.float"}},
    {"lon", bind::getter_entry<geo_lon>, nullptr, nullptr, {"builtins.float"}},
    {"alt", bind::getter_entry<geo_alt>, nullptr, nullptr, {"builtins.float"}},
};

// ---- ProjectedPoint -------------------------------------------------------------------

const core::ProjectedPoint& projected(PyObject* self) {
  return bind::instance<ProjectedObject>(self, projected_point_class).value;
}

Ref projected_repr(PyObject* self) {
  const auto& p = projected(self);
  return bind::to_py(text::format("ProjectedPoint(r={:.4}, theta={:.4}, phi={:.4}, certainty={:.4}, intensity={:.4})",
                                  p.position.r, p.position.theta, p.position.phi, p.certainty, p.intensity));
}

Ref projected_position(PyObject* self) { return make_spherical_point(projected(self).position); }
Ref projected_certainty(PyObject* self) { return bind::to_py(projected(self).certainty); }
Ref projected_intensity(PyObject* self) { return bind::to_py(projected(self).intensity); }
Ref projected_magnitude(PyObject* self) { return bind::to_py(projected(self).projection_magnitude); }

const PropertyDef kProjectedProperties[] = {
    {"position", bind::getter_entry<projected_position>, nullptr, nullptr, {"SphericalPoint"}},
    {"certainty", bind::getter_entry<projected_certainty>, nullptr, nullptr, {"builtins.float"}},
    {"intensity", bind::getter_entry<projected_intensity>, nullptr, nullptr, {"builtins.float"}},
    {"projection_magnitude", bind::getter_entry<projected_magnitude>, nullptr, nullptr, {"builtins.float"}},
};

// ---- Geometry functions ---------------------------------------------------------------

constexpr Param kTwoPoints[] = {{"a", true}, {"b", true}};
constexpr Param kTwoPointsAndRadius[] = {{"a", true}, {"b", true}, {"radius", true}};
constexpr Param kOnePoint[] = {{"p", true}};

constexpr ArgSpec kAngularDistance{nullptr, "angular_distance", kTwoPoints};
constexpr ArgSpec kGreatCircleDistance{nullptr, "great_circle_distance", kTwoPointsAndRadius};
constexpr ArgSpec kChordDistance{nullptr, "chord_distance", kTwoPoints};
constexpr ArgSpec kSphericalToCartesian{nullptr, "spherical_to_cartesian", kOnePoint};
constexpr ArgSpec kCartesianToSpherical{nullptr, "cartesian_to_spherical", kOnePoint};
constexpr ArgSpec kSphericalToGeo{nullptr, "spherical_to_geo", kOnePoint};
constexpr ArgSpec kGeoToSpherical{nullptr, "geo_to_spherical", kOnePoint};

// Matches the arguments of a geometry function taking N points (and the trailing radius).
template <std::size_t N>
std::array<PyObject*, N> match(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, N> slots{};
  bind::match_fastcall(spec, args, nargs, kwnames, slots);
  return slots;
}

const core::SphericalPoint& spherical_arg(const char* name, PyObject* object) {
  return point_arg<SphericalObject>(name, object, spherical_point_class).value;
}

Ref angular_distance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [a, b] = match<2>(kAngularDistance, args, nargs, kwnames);
  const auto& pa = spherical_arg("a", a);
  const auto& pb = spherical_arg("b", b);
  return bind::to_py(coords::angular_distance(pa, pb));
}

Ref great_circle_distance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [a, b, radius] = match<3>(kGreatCircleDistance, args, nargs, kwnames);
  const auto& pa = spherical_arg("a", a);
  const auto& pb = spherical_arg("b", b);
  double r = bind::with_arg_name("radius", [&] { return bind::to_f64(radius); });
  return bind::to_py(coords::great_circle_distance(pa, pb, r));
}

Ref chord_distance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [a, b] = match<2>(kChordDistance, args, nargs, kwnames);
  const auto& pa = spherical_arg("a", a);
  const auto& pb = spherical_arg("b", b);
  return bind::to_py(coords::chord_distance(pa, pb));
}

Ref spherical_to_cartesian(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [p] = match<1>(kSphericalToCartesian, args, nargs, kwnames);
  return make_cartesian_point(coords::spherical_to_cartesian(spherical_arg("p", p)));
}

Ref cartesian_to_spherical(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [p] = match<1>(kCartesianToSpherical, args, nargs, kwnames);
  const auto& point = point_arg<CartesianObject>("p", p, cartesian_point_class).value;
  return make_spherical_point(coords::cartesian_to_spherical(point));
}

Ref spherical_to_geo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [p] = match<1>(kSphericalToGeo, args, nargs, kwnames);
  return make_geo_point(coords::spherical_to_geo(spherical_arg("p", p)));
}

Ref geo_to_spherical(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto [p] = match<1>(kGeoToSpherical, args, nargs, kwnames);
  const auto& point = point_arg<GeoObject>("p", p, geo_point_class).value;
  return make_spherical_point(coords::geo_to_spherical(point));
}

template <Ref (*Body)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyCFunction fastcall() {
  return bind::as_cfunction(bind::fastcall_entry<Body>);
}

}  // namespace

const ClassDef spherical_point_class{
    .name = "SphericalPoint",
    .docstring = ZV_DOCSTRING("SphericalPoint(r, theta, phi)", ""),
    .basicsize = sizeof(SphericalObject),
    .dealloc = bind::dealloc<SphericalObject>,
    .constructor = bind::constructor_entry<spherical_new>,
    .repr = bind::repr_entry<spherical_repr>,
    .richcompare = bind::richcompare_entry<spherical_compare>,
    .methods = kSphericalMethods,
    .properties = kSphericalProperties,
    .stub = {"(r: builtins.float, theta: builtins.float, phi: builtins.float)"},
};

const ClassDef cartesian_point_class{
    .name = "CartesianPoint",
    .docstring = ZV_DOCSTRING("CartesianPoint(x, y, z)", ""),
    .basicsize = sizeof(CartesianObject),
    .dealloc = bind::dealloc<CartesianObject>,
    .constructor = bind::constructor_entry<cartesian_new>,
    .repr = bind::repr_entry<cartesian_repr>,
    .richcompare = bind::richcompare_entry<cartesian_compare>,
    .methods = kCartesianMethods,
    .properties = kCartesianProperties,
    .stub = {"(x: builtins.float, y: builtins.float, z: builtins.float)"},
};

const ClassDef geo_point_class{
    .name = "GeoPoint",
    .docstring = ZV_DOCSTRING("GeoPoint(lat, lon, alt)", ""),
    .basicsize = sizeof(GeoObject),
    .dealloc = bind::dealloc<GeoObject>,
    .constructor = bind::constructor_entry<geo_new>,
    .repr = bind::repr_entry<geo_repr>,
    .richcompare = bind::richcompare_entry<geo_compare>,
    .methods = kGeoMethods,
    .properties = kGeoProperties,
    .stub = {"(lat: builtins.float, lon: builtins.float, alt: builtins.float)"},
};

const ClassDef projected_point_class{
    .name = "ProjectedPoint",
    .docstring = nullptr,
    .basicsize = sizeof(ProjectedObject),
    .dealloc = bind::dealloc<ProjectedObject>,
    .repr = bind::repr_entry<projected_repr>,
    .properties = kProjectedProperties,
};

const FunctionDef angular_distance_function{
    {"angular_distance", fastcall<angular_distance>(), bind::kFastcall,
     ZV_DOCSTRING("angular_distance(a, b)", "")},
    {"(a: SphericalPoint, b: SphericalPoint) -> builtins.float"}};
const FunctionDef great_circle_distance_function{
    {"great_circle_distance", fastcall<great_circle_distance>(), bind::kFastcall,
     ZV_DOCSTRING("great_circle_distance(a, b, radius)", "")},
    {"(a: SphericalPoint, b: SphericalPoint, radius: builtins.float) -> builtins.float"}};
const FunctionDef chord_distance_function{
    {"chord_distance", fastcall<chord_distance>(), bind::kFastcall, ZV_DOCSTRING("chord_distance(a, b)", "")},
    {"(a: SphericalPoint, b: SphericalPoint) -> builtins.float"}};
const FunctionDef spherical_to_cartesian_function{
    {"spherical_to_cartesian", fastcall<spherical_to_cartesian>(), bind::kFastcall,
     ZV_DOCSTRING("spherical_to_cartesian(p)", "")},
    {"(p: SphericalPoint) -> CartesianPoint"}};
const FunctionDef cartesian_to_spherical_function{
    {"cartesian_to_spherical", fastcall<cartesian_to_spherical>(), bind::kFastcall,
     ZV_DOCSTRING("cartesian_to_spherical(p)", "")},
    {"(p: CartesianPoint) -> SphericalPoint"}};
const FunctionDef spherical_to_geo_function{
    {"spherical_to_geo", fastcall<spherical_to_geo>(), bind::kFastcall, ZV_DOCSTRING("spherical_to_geo(p)", "")},
    {"(p: SphericalPoint) -> GeoPoint"}};
const FunctionDef geo_to_spherical_function{
    {"geo_to_spherical", fastcall<geo_to_spherical>(), bind::kFastcall, ZV_DOCSTRING("geo_to_spherical(p)", "")},
    {"(p: GeoPoint) -> SphericalPoint"}};

Ref make_spherical_point(const core::SphericalPoint& p) {
  return bind::make_instance<SphericalObject>(spherical_point_class, p);
}
Ref make_cartesian_point(const core::CartesianPoint& p) {
  return bind::make_instance<CartesianObject>(cartesian_point_class, p);
}
Ref make_geo_point(const core::GeoPoint& p) { return bind::make_instance<GeoObject>(geo_point_class, p); }
Ref make_projected_point(const core::ProjectedPoint& p) {
  return bind::make_instance<ProjectedObject>(projected_point_class, p);
}

}  // namespace zelvorin::python
