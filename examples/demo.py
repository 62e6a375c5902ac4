"""A short tour of zelvorin: points on the sphere, their conversions and distances."""

import math

import zelvorin as z


def main() -> None:
    print(f"zelvorin exports {len(z.__all__)} names")

    paris = z.GeoPoint(48.8566, 2.3522, 0)
    tokyo = z.GeoPoint(35.6762, 139.6503, 0)
    a, b = paris.to_spherical(), tokyo.to_spherical()
    print("Paris as a point on the unit sphere:", a)
    print("Tokyo as a point on the unit sphere:", b)

    angle = z.angular_distance(a, b)
    print(f"angle between them: {angle:.6f} rad ({math.degrees(angle):.2f} degrees)")
    print(f"great-circle distance on Earth: {z.great_circle_distance(a, b, 6371.0):.1f} km")
    print(f"straight-line (chord) distance on the unit sphere: {z.chord_distance(a, b):.6f}")

    c = z.spherical_to_cartesian(a)
    print("Paris in Cartesian form:", c, "magnitude", c.magnitude())
    print("and back:", z.cartesian_to_spherical(c), "->", z.spherical_to_geo(z.cartesian_to_spherical(c)))

    try:
        z.SphericalPoint(-1, 0, 0)
    except ValueError as error:
        print("invalid points are refused:", error)


if __name__ == "__main__":
    main()
