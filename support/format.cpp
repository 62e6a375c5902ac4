/*
 * format_args walks the pattern once, copying plain text and doubled braces, and hands each
 * placeholder to the next FormatArg in order; append_to writes that argument according to its
 * kind. A malformed pattern or a wrong argument count is a contract failure, not an error value.
 */
#include "support/format.hpp"

#include <charconv>

#include "support/contract.hpp"
#include "support/float_text.hpp"

namespace zelvorin::text {

void FormatArg::append_to(std::string& out, int decimals) const {
  // 24 characters hold any 64-bit integer with its sign.
  char buffer[24];
  switch (kind_) {
    case Kind::Float:
      // "{:.N}" gives decimals N and the fixed form; a plain "{}" passes -1 and gets the shortest
      // form.
      if (decimals >= 0) {
        append_fixed(out, f_, decimals);
      } else {
        append_shortest(out, f_);
      }
      return;
    case Kind::Signed: {
      auto r = std::to_chars(buffer, buffer + sizeof buffer, i_);
      out.append(buffer, r.ptr);
      return;
    }
    case Kind::Unsigned: {
      auto r = std::to_chars(buffer, buffer + sizeof buffer, u_);
      out.append(buffer, r.ptr);
      return;
    }
    case Kind::Char:
      out.push_back(static_cast<char>(i_));
      return;
    case Kind::Text:
      out.append(s_);
      return;
  }
}

std::string format_args(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // "{{" and "}}" stand for literal braces.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    // The spec runs up to the first '}': "{:.4}" yields ":.4", and only ":." followed by digits
    // alone is accepted.
    std::size_t close = pattern.find('}', i);
    require(close != std::string_view::npos, "format: unterminated placeholder");
    std::string_view spec = pattern.substr(i + 1, close - i - 1);
    int decimals = -1;
    if (!spec.empty()) {
      require(spec.size() >= 3 && spec.substr(0, 2) == ":.", "format: unsupported placeholder");
      auto r = std::from_chars(spec.data() + 2, spec.data() + spec.size(), decimals);
      require(r.ec == std::errc() && r.ptr == spec.data() + spec.size(), "format: bad precision");
    }
    require(next != args.end(), "format: too few arguments");
    next->append_to(out, decimals);
    ++next;
    // Moving i to close, followed by the loop's ++i, skips the whole placeholder.
    i = close;
  }
  require(next == args.end(), "format: too many arguments");
  return out;
}

}  // namespace zelvorin::text
