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

// The shortest significant digits that read back to a finite value, and the decimal exponent
// of the first digit: -1.5e16 -> {true, "15", 16}; 0.0 -> {false, "0", 0}.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
DecimalDigits shortest_digits(double finite_value);

// Lays digits out positionally, never with an exponent: ("15", 16) -> "15000000000000000",
// ("25", -7) -> "0.00000025". `point_for_whole` writes whole numbers as "15.0".
void append_positional(std::string& out, const DecimalDigits& value, bool point_for_whole);

// Appends the same forms to `out`, to build messages without temporaries.
void append_shortest(std::string& out, double value);
void append_fixed(std::string& out, double value, int decimals);

}  // namespace zelvorin::text
