"""Point classes and geometry functions."""

import math

import pytest
from zelvorin import (
    CartesianPoint,
    GeoPoint,
    SphericalPoint,
    angular_distance,
    cartesian_to_spherical,
    chord_distance,
    geo_to_spherical,
    great_circle_distance,
    spherical_to_cartesian,
    spherical_to_geo,
)

PI = math.pi


@pytest.mark.parametrize(
    "point, text",
    [
        (SphericalPoint(1, 0.5, 0.25), "SphericalPoint(r=1, theta=0.5, phi=0.25)"),
        (CartesianPoint(1e-7, 1e21, -0.0), "CartesianPoint(x=0.0000001, y=1000000000000000000000, z=-0)"),
        (CartesianPoint(math.nan, math.inf, -math.inf), "CartesianPoint(x=NaN, y=inf, z=-inf)"),
        (GeoPoint(-45.5, 180, 0.1), "GeoPoint(lat=-45.5, lon=180, alt=0.1)"),
        (SphericalPoint(1 / 3, 0, 0), "SphericalPoint(r=0.3333333333333333, theta=0, phi=0)"),
        (CartesianPoint(1e23, -2.5e-7, 5e-324),
         "CartesianPoint(x=100000000000000000000000, y=-0.00000025, z=0." + "0" * 323 + "5)"),
    ],
)
def test_repr_uses_shortest_positional_digits(point, text):
    assert repr(point) == text
    assert str(point) == text


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: SphericalPoint(-1, 0, 0), "invalid radius -1: must be >= 0"),
        (lambda: SphericalPoint(1, 2 * PI, 0), "invalid theta 6.283185307179586: must be in [0, 2\u03c0)"),
        (lambda: SphericalPoint(1, 0, 4), "invalid phi 4: must be in [0, \u03c0]"),
        (lambda: SphericalPoint(1, math.nan, 0), "invalid theta NaN: must be in [0, 2\u03c0)"),
        (lambda: GeoPoint(91, 0, 0), "invalid latitude 91: must be in [-90, 90]"),
        (lambda: GeoPoint(0, -180.5, 0), "invalid longitude -180.5: must be in [-180, 180]"),
        (lambda: GeoPoint(0, 0, -0.5), "invalid altitude -0.5: must be >= 0"),
    ],
)
def test_out_of_range_values_raise_value_error(make, message):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == message


def test_accepted_boundaries_and_special_values():
    SphericalPoint(1, 0, PI)
    GeoPoint(90, -180, 0)
    GeoPoint(0, 0, math.nan)
    p = SphericalPoint(math.nan, 0, 0)
    assert p != p
    assert not (p == p)


class Floaty:
    def __float__(self):
        return 2.5


class Indexy:
    def __index__(self):
        return 3


def test_constructor_arguments_convert_like_floats():
    p = SphericalPoint(r=Floaty(), theta=Indexy(), phi=True)
    assert (p.r, p.theta, p.phi) == (2.5, 3.0, 1.0)
    assert CartesianPoint(z=3, y=2, x=1) == CartesianPoint(1, 2, 3)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: SphericalPoint("1", 0, 0), "argument 'r': must be real number, not str"),
        (lambda: GeoPoint(0, None, 0), "argument 'lon': must be real number, not NoneType"),
        (lambda: spherical_to_cartesian(GeoPoint(0, 0, 0)),
         "argument 'p': 'GeoPoint' object is not an instance of 'SphericalPoint'"),
        (lambda: angular_distance(SphericalPoint(1, 0, 0), None),
         "argument 'b': 'None' is not an instance of 'SphericalPoint'"),
        (lambda: great_circle_distance(SphericalPoint(1, 0, 0), SphericalPoint(1, 0, 0), "x"),
         "argument 'radius': must be real number, not str"),
        (lambda: cartesian_to_spherical(p=SphericalPoint(1, 0, 0)),
         "argument 'p': 'SphericalPoint' object is not an instance of 'CartesianPoint'"),
    ],
)
def test_wrong_types_name_the_argument(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_first_bad_argument_is_reported():
    with pytest.raises(TypeError, match="argument 'theta'"):
        SphericalPoint(1, "a", "b")


class Exploding:
    def __float__(self):
        raise KeyError("boom")


def test_non_type_errors_from_conversion_pass_unchanged():
    with pytest.raises(KeyError):
        SphericalPoint(Exploding(), 0, 0)


def test_equality_rules():
    assert SphericalPoint(1, 0, 0) == SphericalPoint(1.0, 0.0, 0.0)
    assert SphericalPoint(0.0, 0, 0) == SphericalPoint(-0.0, 0, 0)
    a, c = SphericalPoint(1, 0.5, 0.25), CartesianPoint(1, 0.5, 0.25)
    assert not (a == c)
    assert a != c
    assert a != SphericalPoint(1, 0.5, 0.3)
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(__import__("operator"), op.strip("_"))(a, a)
    for p in (a, c, GeoPoint(0, 0, 0)):
        with pytest.raises(TypeError):
            hash(p)


def test_properties_are_read_only():
    p = SphericalPoint(1, 0, 0)
    with pytest.raises(AttributeError):
        p.r = 2
    assert p.r == 1


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


def test_geographic_conversions():
    s = geo_to_spherical(GeoPoint(0, -90, 0))
    assert close(s.theta, 3 * PI / 2) and close(s.phi, PI / 2) and s.r == 1
    assert geo_to_spherical(GeoPoint(0, 180, 0)).theta == PI
    assert geo_to_spherical(GeoPoint(0, -180, 0)).theta == PI

    g = spherical_to_geo(SphericalPoint(1, 3 * PI / 2, PI / 2))
    assert close(g.lat, 0) and close(g.lon, -90) and g.alt == 0
    assert spherical_to_geo(SphericalPoint(0.5, 0, 0)) == GeoPoint(90, 0, 0)
    assert spherical_to_geo(SphericalPoint(1, PI, 1)).lon == 180
    assert spherical_to_geo(SphericalPoint(3, 0, 0)).alt == 2
    assert SphericalPoint(1, PI, 1).to_geo() == spherical_to_geo(SphericalPoint(1, PI, 1))


def test_cartesian_methods():
    c = CartesianPoint(3, 4, 0)
    assert c.magnitude() == 5
    n = c.normalize()
    assert close(n.x, 0.6) and close(n.y, 0.8) and n.z == 0
    assert CartesianPoint(0, 0, 0).normalize() == CartesianPoint(0, 0, 0)
    assert CartesianPoint(1e-17, 0, 0).normalize() == CartesianPoint(0, 0, 0)
    s = CartesianPoint(0, 0, -1).to_spherical()
    assert (s.r, s.theta, s.phi) == (1, 0, PI)
    assert cartesian_to_spherical(CartesianPoint(1, -1e-20, 0)).theta == 2 * PI


H = 1 / math.sqrt(2)
R2 = math.sqrt(2) * 1e200


@pytest.mark.parametrize(
    "xyz, magnitude, unit, spherical",
    [
        ((3, 4, 0), 5, (0.6, 0.8, 0), (5, math.atan2(4, 3), PI / 2)),
        ((1e-17, 0, 0), 1e-17, (0, 0, 0), (0, 0, 0)),
        ((0, 0, 0), 0, (0, 0, 0), (0, 0, 0)),
        ((1e200, 1e200, 0), R2, (H, H, 0), (R2, PI / 4, PI / 2)),
        ((1e200, 0, 1e200), R2, (H, 0, H), (R2, 0, PI / 4)),
        ((1.5e308, 0, 0), 1.5e308, (1, 0, 0), (1.5e308, 0, PI / 2)),
        # Longer than the largest double: only the length is infinite.
        ((1.5e308, 0, 1.5e308), math.inf, (H, 0, H), (math.inf, 0, PI / 4)),
    ],
    ids=["3-4-0", "1e-17", "origin", "1e200-xy", "1e200-xz", "1.5e308", "beyond-max"],
)
def test_lengths_hold_when_the_squares_overflow(xyz, magnitude, unit, spherical):
    p = CartesianPoint(*xyz)
    assert math.isclose(p.magnitude(), magnitude, rel_tol=1e-15)
    n = p.normalize()
    assert all(math.isclose(a, b, rel_tol=1e-15, abs_tol=0) for a, b in zip((n.x, n.y, n.z), unit))
    for s in (p.to_spherical(), cartesian_to_spherical(p)):
        assert all(math.isclose(a, b, rel_tol=1e-15) for a, b in zip((s.r, s.theta, s.phi), spherical))


def test_distances():
    assert chord_distance(SphericalPoint(1, 0, 0), SphericalPoint(1, 0, PI)) == 2.0
    assert close(great_circle_distance(SphericalPoint(1, 0, 0), SphericalPoint(1, 0, PI / 2), 6371),
                 6371 * PI / 2)
    assert close(angular_distance(SphericalPoint(2, 0, 0), SphericalPoint(5, 0, PI / 2)), PI / 2)
    assert angular_distance(SphericalPoint(3, 1, 1), SphericalPoint(1, 1, 1)) == 0
    assert math.isnan(great_circle_distance(SphericalPoint(1, 0, 0), SphericalPoint(1, 0, 1), math.nan))


def test_round_trips_between_forms():
    p = SphericalPoint(2, 1.25, 0.75)
    back = cartesian_to_spherical(spherical_to_cartesian(p))
    assert close(back.r, 2) and close(back.theta, 1.25) and close(back.phi, 0.75)
    g = GeoPoint(12.5, -33.25, 0.5)
    assert close(g.to_cartesian().magnitude(), 1.5)
    back_geo = spherical_to_geo(g.to_spherical())
    assert close(back_geo.lat, 12.5) and close(back_geo.lon, -33.25) and close(back_geo.alt, 0.5)


def test_projected_point_text_form_and_properties(hooks):
    p = hooks.projected_point(1.0, math.pi, -0.0, 0.123456, 2.5, 7.0)
    assert repr(p) == "ProjectedPoint(r=1.0000, theta=3.1416, phi=-0.0000, certainty=0.1235, intensity=2.5000)"
    assert (p.certainty, p.intensity, p.projection_magnitude) == (0.123456, 2.5, 7.0)
    a, b = p.position, p.position
    assert a is not b and a == b
    assert (a.r, a.theta, a.phi) == (1.0, math.pi, -0.0)
    assert p != hooks.projected_point(1.0, math.pi, -0.0, 0.123456, 2.5, 7.0)  # identity comparison
    hash(p)
    nan = hooks.projected_point(math.nan, math.inf, -math.inf, 0, 0, 0)
    assert repr(nan) == "ProjectedPoint(r=NaN, theta=inf, phi=-inf, certainty=0.0000, intensity=0.0000)"
    with pytest.raises(AttributeError):
        p.certainty = 1.0
