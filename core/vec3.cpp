/*
 * Angle in [0, π] between two vectors of any length, via atan2.
 */
#include "core/vec3.hpp"

namespace zelvorin::core {

double angle_between(const Vec3& u, const Vec3& v) { return std::atan2(norm(cross(u, v)), dot(u, v)); }

}  // namespace zelvorin::core
