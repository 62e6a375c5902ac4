#pragma once
// Text forms of 64-bit floats used by every message and text form of the system.

#include <string>

namespace zelvorin::text {

// Shortest decimal digits that read back to the same value, always positional:
// 1.0 -> "1", 1e-7 -> "0.0000001", -0.0 -> "-0", NaN -> "NaN", infinities -> "inf", "-inf".
std::string shortest(double value);

// Exactly `decimals` digits after the point, correctly rounded from the exact binary value:
// (1.0, 4) -> "1.0000", (-0.0, 4) -> "-0.0000"; the special values as in `shortest`.
std::string fixed(double value, int decimals);

// Appends the same forms to `out`, to build messages without temporaries.
void append_shortest(std::string& out, double value);
void append_fixed(std::string& out, double value, int decimals);

}  // namespace zelvorin::text
