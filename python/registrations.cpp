#include "python/registrations.hpp"

#include <array>

#include "python/core_types.hpp"

namespace zelvorin::python {

std::span<const bind::ModuleEntry> module_registrations() {
  using bind::entry;
  static const std::array registrations{
      entry(spherical_point_class),
      entry(cartesian_point_class),
      entry(geo_point_class),
      entry(angular_distance_function),
      entry(great_circle_distance_function),
      entry(chord_distance_function),
      entry(spherical_to_cartesian_function),
      entry(cartesian_to_spherical_function),
      entry(spherical_to_geo_function),
      entry(geo_to_spherical_function),
      entry(projected_point_class),
  };
  return registrations;
}

}  // namespace zelvorin::python
