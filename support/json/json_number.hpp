#pragma once
// JSON text forms of numbers.
//
// A finite float is written with the fewest significant digits that read back to the same
// 64-bit value. When the decimal exponent E of its first digit lies from -5 to 15 it is written
// positionally with at least one digit after the point (0.00001, 0.05, 20.0, 1000000000000000.0);
// otherwise in exponent form with an always-written sign and no leading exponent zeros
// (1e+16, 1.5e+16, 1e-6, 2.5e-7, 5e-324). Negative zero is -0.0; NaN and the infinities have no
// JSON number and are written as null.

#include <cstdint>
#include <string>

namespace zelvorin::json {

void append_number(std::string& out, double value);
void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

// The float form above as a new string.
std::string number_text(double value);

}  // namespace zelvorin::json
