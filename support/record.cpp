/*
 * Builds the error texts every record reader shares, each quoting names between backticks.
 * unknown_variant is assembled from unknown_variant_around so both give the same text, and
 * struct_length_expectation extends struct_expectation to fill invalid_length's expected part.
 */
#include "support/record.hpp"

#include <string>

namespace zelvorin::record {

std::string duplicate_field(std::string_view name) {
  std::string out = "duplicate field `";
  out.append(name);
  out += '`';
  return out;
}

std::string missing_field(std::string_view name) {
  std::string out = "missing field `";
  out.append(name);
  out += '`';
  return out;
}

MessageAround unknown_variant_around(const std::string_view* names, std::size_t count) {
  // With one name the tail reads "expected `A`". With zero names nothing is appended, so the text
  // ends after "expected one of ".
  MessageAround out{"unknown variant `", count == 1 ? "`, expected " : "`, expected one of "};
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.after += ", ";
    out.after += '`';
    out.after.append(names[i]);
    out.after += '`';
  }
  return out;
}

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count) {
  MessageAround around = unknown_variant_around(names, count);
  around.before.append(found);
  // The found name goes between the two halves: "unknown variant `", then x, then "`, expected
  // `A`".
  around.before += around.after;
  return std::move(around.before);
}

std::string invalid_length(std::size_t found, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(found);
  out += ", expected ";
  out.append(expected);
  return out;
}

std::string struct_expectation(std::string_view record_name) {
  std::string out = "struct ";
  out.append(record_name);
  return out;
}

std::string struct_length_expectation(std::string_view record_name, std::size_t count) {
  std::string out = struct_expectation(record_name);
  out += " with ";
  out += std::to_string(count);
  out += count == 1 ? " element" : " elements";
  return out;
}

}  // namespace zelvorin::record
