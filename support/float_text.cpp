#include "support/float_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace zelvorin::text {
namespace {

// The longest fixed form of a double is about 330 characters (denormals with 17 digits).
constexpr std::size_t kBufferSize = 512;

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

void append_shortest(std::string& out, double value) {
  if (append_special(out, value)) return;
  char buffer[kBufferSize];
  // to_chars writes "-0" for negative zero, as wanted.
  auto result = std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed);
  out.append(buffer, result.ptr);
}

void append_fixed(std::string& out, double value, int decimals) {
  if (append_special(out, value)) return;
  char buffer[kBufferSize];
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
