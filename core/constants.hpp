#pragma once
// Constants shared by every angular computation.

namespace zelvorin::core {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
// Vectors, norms and denominators below this are treated as zero (2^-52).
inline constexpr double kNearZero = 2.220446049250313e-16;

}  // namespace zelvorin::core
