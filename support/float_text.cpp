/*
 * Turns doubles into decimal text. shortest_digits takes the significand digits and exponent from
 * the scientific form of to_chars, and append_positional lays them out without an exponent.
 * append_shortest and append_fixed first send NaN and the infinities through append_special, and
 * shortest and fixed wrap each of them in a new string.
 */
#include "support/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace zelvorin::text {
namespace {

// The longest fixed form of a double with a few decimals is about 330 characters.
constexpr std::size_t kBufferSize = 512;

// Writes "NaN" whatever its sign, or a signed "inf", and returns true; false tells the caller the
// value is finite and still has to be written.
bool append_special(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

DecimalDigits shortest_digits(double value) {
  // The fixed form of to_chars is shortest only among fixed texts: above 2^53 it prints the
  // exact integer (1e23 as 99999999999999991611392). The scientific form gives the shortest
  // significant digits ("1e+23", "-0e+00", "2.5e-07").
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  DecimalDigits out;
  out.negative = text.front() == '-';
  if (out.negative) text.remove_prefix(1);
  // The text before 'e' is the significand, and dropping '.' turns "2.5" into "25"; the exponent
  // is that of the first digit.
  const std::size_t e_pos = text.find('e');
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') out.digits.push_back(c);
  }
  std::string_view exponent_text = text.substr(e_pos + 1);
  const bool exponent_negative = exponent_text.front() == '-';
  exponent_text.remove_prefix(1);  // the sign is always written
  // Only the digits are parsed here, so the sign is applied afterwards: "e-07" reads as 7, then
  // becomes -7.
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), out.exponent);
  if (exponent_negative) out.exponent = -out.exponent;
  return out;
}

void append_positional(std::string& out, const DecimalDigits& value, bool point_for_whole) {
  if (value.negative) out.push_back('-');
  const std::string& digits = value.digits;
  // Digits "25" with exponent -7 give "0.", then six zeros, then "25", which is 0.00000025.
  if (value.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-value.exponent - 1), '0');
    out += digits;
    return;
  }
  const auto whole_digits = static_cast<std::size_t>(value.exponent) + 1;
  // All digits fall before the point: ("15", 16) has 17 whole digits, so 15 zeros follow "15".
  if (digits.size() <= whole_digits) {
    out += digits;
    out.append(whole_digits - digits.size(), '0');
    if (point_for_whole) out += ".0";
    return;
  }
  // Otherwise the point splits the digits: ("905", 1) gives "90.5".
  out.append(digits, 0, whole_digits);
  out.push_back('.');
  out.append(digits, whole_digits);
}

void append_shortest(std::string& out, double value) {
  if (append_special(out, value)) return;
  append_positional(out, shortest_digits(value), false);
}

void append_fixed(std::string& out, double value, int decimals) {
  if (append_special(out, value)) return;
  char buffer[kBufferSize];
  // decimals fixes the count after the point; kBufferSize leaves room for the longest fixed form.
  auto result = std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, decimals);
  out.append(buffer, result.ptr);
}

std::string shortest(double value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

std::string fixed(double value, int decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

}  // namespace zelvorin::text
