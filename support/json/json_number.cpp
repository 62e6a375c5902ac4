/*
 * Writes JSON numbers. Integers go straight through to_chars. Floats start from shortest_digits
 * and are written positionally with a point when the exponent is from -5 to 15, and in exponent
 * form otherwise; non-finite floats become null.
 */
#include "support/json/json_number.hpp"

#include <charconv>
#include <cmath>

#include "support/float_text.hpp"

namespace zelvorin::json {

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const text::DecimalDigits d = text::shortest_digits(value);
  if (d.exponent >= -5 && d.exponent <= 15) {
    text::append_positional(out, d, true);
    return;
  }
  // In exponent form, 1.5e16 has digits "15" and exponent 16, giving "1.5e+16"; a single digit
  // such as 5e-324 gets no point.
  if (d.negative) out.push_back('-');
  out.push_back(d.digits.front());
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out.push_back(d.exponent < 0 ? '-' : '+');
  char exponent_buffer[8];
  // Only the magnitude follows the sign written above, with no leading zeros, so 2.5e-7 ends in
  // "e-7".
  const auto written =
      std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer, d.exponent < 0 ? -d.exponent : d.exponent);
  out.append(exponent_buffer, written.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string number_text(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

}  // namespace zelvorin::json
