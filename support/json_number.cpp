/*
 * Formats numbers for JSON output. append_number writes non-finite doubles as null and finite ones
 * with their shortest round-trip digits, in plain decimal for decimal exponents -5 through 15 and
 * as d.ddde±x otherwise. The integer helpers write plain decimal, and number_text wraps
 * append_number into a new string.
 */
#include "support/json_number.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "support/contract.hpp"

namespace zelvorin::json {

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest round-trip digits come from the scientific form ("-1.5e+16", "2.5e-07",
  // "-0e+00"); the layout is rebuilt from those digits so that both notations show exactly them.
  char buffer[64];
  // Scientific form has one digit before the point, so the exponent read back gives exactly where
  // the decimal point belongs.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  require(result.ec == std::errc{}, "json number: to_chars failed");
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e_pos = text.find('e');
  require(e_pos != std::string_view::npos, "json number: no exponent");
  std::string digits;
  // digits keeps the significant digits with the point dropped; for example 2.5e-07 gives "25" and
  // exponent -7.
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  const bool exponent_negative = exponent_text.front() == '-';
  exponent_text.remove_prefix(1);  // to_chars always writes the exponent's sign
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (exponent_negative) exponent = -exponent;

  if (negative) out.push_back('-');
  // With exponent e there are e+1 digits before the point. 1e16 has exponent 16, so it falls
  // through to exponent form as 1e+16.
  if (exponent >= -5 && exponent <= 15) {
    const auto whole_digits = static_cast<std::size_t>(exponent + 1);
    if (exponent >= 0) {
      // Too few digits for the whole part: pad with zeros and add .0 so the text still reads as a
      // float. For example, 1500 has digits "15" and exponent 3 and becomes "1500.0".
      if (digits.size() <= whole_digits) {
        out += digits;
        out.append(whole_digits - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole_digits);
        out.push_back('.');
        out.append(digits, whole_digits);
      }
    } else {
      // -e-1 zeros follow the point: 2.5e-05 gives 4 zeros, hence 0.000025.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // The point is dropped when only one digit exists, and the exponent is written without leading
  // zeros.
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent_negative ? '-' : '+');
  char exponent_buffer[8];
  const auto written = std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer,
                                     exponent < 0 ? -exponent : exponent);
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
